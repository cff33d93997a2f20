/*
 * Asks the caller to rate the typed entry or to supply a generated passphrase, and paints the
 * answer on one terminal row. A null label or generate key switches that half off, so
 * terminal_meter_begin() must run first to choose both. A change to the entry sets a flag, the
 * flag shortens the wait for the next key, and once the pause is over terminal_meter_weigh()
 * clears it, asks and redraws. Generating replaces the entry and marks it as shown, and
 * terminal_meter_forget() goes by that mark to take it away again.
 */
#include "terminal/terminal_meter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contract/emacs_contract.h"
#include "dialog/caller_inquiry.h"
#include "secmem/secure_pool.h"
#include "secmem/wipe.h"
#include "terminal/terminal_layout.h"
#include "terminal/terminal_output.h"

namespace {

constexpr const char* DEFAULT_GENERATE = "Generate";
constexpr const char* DEFAULT_METER = "Quality:";
constexpr const char* GENERATED_LABEL = "Generated:";
// The caller's value: a number, with room to spare.
constexpr std::size_t VALUE_SIZE = 64;

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// The line emptied, the cursor at its start.
void clear_line(const terminal_meter& meter) {
  (void)terminal_write_raw(meter.fd, "\r\x1b[K");
}

// The line with `label` (the caller's text, shown as terminal_output.h
// shows it) and `rest` (the program's own), cut to the row.
void draw(const terminal_meter& meter, const char* label, const char* rest) {
  clear_line(meter);
  // Both strings, the blank between them and the NUL. The row is already cleared by now, so a
  // failed allocation leaves it empty instead of stale.
  const std::size_t size = std::strlen(label) + 1 + std::strlen(rest) + 1;
  char* text = static_cast<char*>(std::malloc(size));
  if (text == nullptr) return;
  std::snprintf(text, size, "%s %s", label, rest);
  (void)terminal_write_fitted_open(meter.fd, text, 1, meter.columns);
  std::free(text);
}

// Why the inquiry failed, on the line.
void draw_failure(const terminal_meter& meter, const char* what, error_value result) {
  // The generate label comes from the caller and may be long; snprintf cuts the reason at 159
  // bytes and still ends it with a NUL.
  char reason[160];
  if (error_code(result) == ERR_CANCELED) {
    std::snprintf(reason, sizeof reason, "%s: the caller cancelled it", what);
  } else if (error_code(result) == ERR_TOO_LARGE) {
    std::snprintf(reason, sizeof reason, "%s: too long for the entry or this window", what);
  } else {
    std::snprintf(reason, sizeof reason, "%s: %s", what, error_text(result));
  }
  clear_line(meter);
  (void)terminal_write_fitted_open(meter.fd, reason, 1, meter.columns);
}

// "[#####---------------] 25", or the rules unmet for a negative value.
void draw_value(const terminal_meter& meter, long value) {
  // Beside the cells this needs at most 48 bytes: two brackets, a blank, 20 for the longest 64-bit
  // number, 24 for the remark and the NUL.
  char rest[EMACS_METER_CELLS + 64];
  const long clamped = value < 0 ? 0 : value > 100 ? 100 : value;
  // Rounded down: with 20 cells, 25 fills 5 and 99 fills 19. Only the bar uses the clamped value,
  // so 150 shows a full bar beside the number 150.
  const long filled = clamped * EMACS_METER_CELLS / 100;
  std::size_t at = 0;
  rest[at++] = '[';
  for (int i = 0; i < EMACS_METER_CELLS; ++i) rest[at++] = i < filled ? '#' : '-';
  rest[at++] = ']';
  std::snprintf(rest + at, sizeof rest - at, value < 0 ? " %ld (the rules are not met)" : " %ld",
                value);
  draw(meter, meter.label, rest);
}

}  // namespace

bool terminal_meter_wanted(const prompt_request* request) {
  return request->quality_bar != nullptr || request->genpin_label != nullptr;
}

const char* terminal_meter_generate_label(const prompt_request* request) {
  if (request->genpin_label == nullptr) return nullptr;
  return has_text(request->genpin_label) ? request->genpin_label : DEFAULT_GENERATE;
}

void terminal_meter_begin(terminal_meter* meter, const prompt_request* request, int fd, int columns,
                          const sys_deadline* question, bool room) {
  *meter = terminal_meter{};
  meter->fd = fd;
  meter->columns = columns;
  // Set before the check for room, because terminal_meter_key_deadline() follows this pointer even
  // when the meter is off.
  meter->question = question;
  if (!room) return;
  if (request->quality_bar != nullptr) {
    meter->label = has_text(request->quality_bar) ? request->quality_bar : DEFAULT_METER;
  }
  meter->generate = terminal_meter_generate_label(request);
}

sys_deadline terminal_meter_key_deadline(const terminal_meter& meter) {
  const sys_deadline& question = *meter.question;
  if (!meter.changed || meter.label == nullptr) return question;
  // An unlimited question has no end to compare with. Otherwise the sooner one wins: with 300 ms
  // to the next inquiry and 200 ms left for the question, the question's deadline is returned.
  if (question.unlimited) return meter.next_inquiry;
  return meter.next_inquiry.remaining_ms() < question.remaining_ms() ? meter.next_inquiry
                                                                     : question;
}

void terminal_meter_changed(terminal_meter* meter) {
  if (meter->label != nullptr) meter->changed = true;
}

bool terminal_meter_due(const terminal_meter& meter) {
  return meter.label != nullptr && meter.changed && meter.next_inquiry.expired();
}

void terminal_meter_weigh(terminal_meter* meter, const line_buffer& entry) {
  meter->changed = false;
  if (meter->label == nullptr) return;
  char* value = static_cast<char*>(secure_alloc(VALUE_SIZE));
  if (value == nullptr) {
    draw_failure(*meter, "No meter", make_error(ERR_ENOMEM));
    meter->label = nullptr;
    return;
  }
  std::size_t length = 0;
  const error_value result =
      caller_inquire(INQUIRY_QUALITY, entry.text, entry.length,
                     caller_inquiry_deadline(*meter->question), value, VALUE_SIZE, &length);
  // Counted from the end of the inquiry, so a slow answer is still followed by the full pause.
  meter->next_inquiry = sys_deadline::after_milliseconds(EMACS_METER_DELAY_MS);
  char* end = nullptr;
  const long number = result == 0 ? std::strtol(value, &end, 10) : 0;
  // An empty answer leaves end at value, and "25x" leaves it at the x; both are refused. This has
  // to be worked out before the wipe, as it reads the buffer.
  const bool is_number = result == 0 && end != value && *end == '\0';
  secure_wipe(value, VALUE_SIZE);
  secure_free(value);
  if (result != 0) {
    draw_failure(*meter, "No meter", result);
    meter->label = nullptr;  // the question goes on without it
  } else if (!is_number) {
    draw_failure(*meter, "No meter", make_error(ERR_INV_VALUE));
    meter->label = nullptr;
  } else {
    draw_value(*meter, number);
  }
}

void terminal_meter_generate(terminal_meter* meter, line_buffer* entry) {
  if (meter->generate == nullptr) return;
  char* value = static_cast<char*>(secure_alloc(entry->capacity));
  if (value == nullptr) {
    draw_failure(*meter, meter->generate, make_error(ERR_ENOMEM));
    return;
  }
  std::size_t length = 0;
  error_value result =
      caller_inquire(INQUIRY_GENPIN, nullptr, 0, caller_inquiry_deadline(*meter->question), value,
                     entry->capacity, &length);
  // Shown whole on the line's one row, or not at all.
  if (result == 0 && (length == 0 || std::strlen(GENERATED_LABEL) + 1 + length >
                                         static_cast<std::size_t>(meter->columns))) {
    result = make_error(ERR_TOO_LARGE);
  }
  if (result == 0) {
    // Wipes the typed text over its full length first, since a shorter generated one would leave
    // its tail behind, and resets the excess count.
    line_clear(entry);
    std::memcpy(entry->text, value, length + 1);
    entry->length = length;
    meter->generated = true;
    meter->changed = false;
    clear_line(*meter);
    (void)terminal_write_raw(meter->fd, GENERATED_LABEL);
    (void)terminal_write_raw(meter->fd, " ");
    (void)terminal_write_text_n(meter->fd, entry->text, entry->length);
  }
  // The whole buffer is wiped, not just length bytes, so the result of a failed inquiry does not
  // matter here. On failure the entry keeps what was typed.
  secure_wipe(value, entry->capacity);
  secure_free(value);
  if (result != 0) draw_failure(*meter, meter->generate, result);
}

void terminal_meter_forget(terminal_meter* meter, line_buffer* entry) {
  if (!meter->generated) return;
  meter->generated = false;
  if (entry != nullptr) line_clear(entry);
  clear_line(*meter);
}
