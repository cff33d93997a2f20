#include "terminal/terminal_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dialog/caller_title.h"
#include "dialog/dialog_steps.h"
#include "dialog/dialog_texts.h"
#include "dialog/owner_process.h"
#include "secmem/secure_pool.h"
#include "secmem/wipe.h"
#include "terminal/terminal_buttons.h"
#include "terminal/terminal_device.h"
#include "terminal/terminal_foreground.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_layout.h"
#include "terminal/terminal_line.h"
#include "terminal/terminal_meter.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_signals.h"

namespace {

constexpr const char* TERMINAL_ERROR_LOCATION = "tty";
constexpr const char* DEFAULT_MISMATCH = "The entries do not match; try again";

struct session {
  terminal_device* device;
  prompt_request* request;
  sys_deadline deadline;
  const char* path;
  pid_t asker;  // the process that asks; 0: not known
  // What the question shows, to be drawn again after a stop: the error
  // text and the prompt now asked, or the line of buttons.
  const char* error_text = nullptr;
  const char* prompt = nullptr;
  char buttons[4 * BUTTON_TEXT_SIZE + 32] = "";
  // The repeat prompt, asked below the first; NULL when there is none.
  const char* repeat_prompt = nullptr;
  // The request asks for the meter's line below the first prompt.
  bool meter_wanted = false;
  terminal_meter meter;
};

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

const char* text_or(const char* text, const char* fallback) {
  return has_text(text) ? text : fallback;
}

// How the window's rows are shared, below the blank row a question starts
// with: the title takes its rows first, up to half of the window and at
// least one; the prompts (or the line of buttons) up to half of what is
// left, the description and the error text the rest. So no text can push
// the title off the screen, nor a prompt the texts above it.
struct rows_shared {
  int title;
  int prompt;  // each prompt's share: two prompts split it
  int texts;
  int meter;  // 1: the meter's line has its row
};

rows_shared share_rows(const session& s, const char* title, int rows, int columns) {
  rows_shared shared{};
  const int total = rows - 1;
  if (has_text(title)) {
    shared.title = std::max(1, std::min(terminal_text_rows(title, columns), total / 2));
  }
  const int left = std::max(1, total - shared.title);
  const int footer_room = std::max(1, left / 2);
  const char* footer = s.prompt != nullptr ? s.prompt : s.buttons;
  const int prompts = s.repeat_prompt != nullptr ? 2 : 1;
  shared.prompt = std::max(1, footer_room / prompts);
  int footer_rows = std::min(terminal_text_rows(footer, columns), shared.prompt);
  if (s.repeat_prompt != nullptr) {
    footer_rows += std::min(terminal_text_rows(s.repeat_prompt, columns), shared.prompt);
  }
  shared.texts = total - shared.title - footer_rows;
  // The meter's line comes out of the texts' rows, and leaves the texts
  // one row at least when there are any.
  const bool texts_shown = has_text(s.request->description) || has_text(s.error_text);
  if (s.meter_wanted && shared.texts >= (texts_shown ? 2 : 1)) {
    shared.meter = 1;
    --shared.texts;
  }
  return shared;
}

// The prompt in its share of the rows, with a blank behind it unless it
// ends in white space; the entry follows on its last row.
void show_prompt(const session& s, const char* prompt) {
  const int fd = s.device->fd;
  const terminal_size size = terminal_window_size(fd);
  char* title = caller_title(s.request);
  const int room = share_rows(s, title, size.rows, size.columns).prompt;
  std::free(title);
  if (terminal_text_rows(prompt, size.columns) > room) {
    (void)terminal_write_fitted_open(fd, prompt, room, size.columns);
    (void)terminal_write_raw(fd, " ");
    return;
  }
  (void)terminal_write_text(fd, prompt);
  const char last = prompt[0] != '\0' ? prompt[std::strlen(prompt) - 1] : '\n';
  if (last != ' ' && last != '\t' && last != '\n') (void)terminal_write_raw(fd, " ");
}

// The title, the description and the error text, in the rows their share
// gives them: the title first, whole or cut; the description is what gives
// way to the error text.
void show_header(const session& s) {
  const int fd = s.device->fd;
  const terminal_size size = terminal_window_size(fd);
  const char* description = s.request->description;
  (void)terminal_write_raw(fd, "\n");
  char* title = caller_title(s.request);
  const rows_shared shared = share_rows(s, title, size.rows, size.columns);
  if (has_text(title)) (void)terminal_write_fitted(fd, title, shared.title, size.columns);
  std::free(title);
  int rows = shared.texts;
  int error_rows = 0;
  if (has_text(s.error_text)) {
    const int kept_for_description = has_text(description) ? 1 : 0;
    error_rows = terminal_text_rows(s.error_text, size.columns);
    if (error_rows > rows - kept_for_description) error_rows = rows - kept_for_description;
  }
  if (has_text(description)) {
    (void)terminal_write_fitted(fd, description, rows - error_rows, size.columns);
  }
  if (has_text(s.error_text))
    (void)terminal_write_fitted(fd, s.error_text, error_rows, size.columns);
}

// The whole question: the texts and what is asked now.
void show_question(const session& s) {
  show_header(s);
  if (s.prompt != nullptr) {
    show_prompt(s, s.prompt);
  } else {
    show_prompt(s, s.buttons);
  }
}

// Whether the meter's line has its row under the question as it is now.
bool meter_has_room(const session& s) {
  const terminal_size size = terminal_window_size(s.device->fd);
  char* title = caller_title(s.request);
  const bool room = share_rows(s, title, size.rows, size.columns).meter == 1;
  std::free(title);
  return room;
}

// Below the first prompt just shown: the meter's line, begun afresh, where
// the cursor stays while the entry is typed; nothing when it has no room.
void open_meter_line(session& s) {
  const bool room = s.meter_wanted && meter_has_room(s);
  terminal_meter_begin(&s.meter, s.request, s.device->fd,
                       terminal_window_size(s.device->fd).columns, &s.deadline, room);
  if (room) (void)terminal_write_raw(s.device->fd, "\n");
}

// After a stop: the terminal is checked again as when the dialog began,
// its modes set again (what was typed meanwhile is dropped), and the
// question shown again. 0, or why the dialog cannot go on.
error_value resume(const session& s) {
  error_value value = terminal_check_foreground(s.device, s.path, s.asker);
  if (value == 0) value = terminal_enter_dialog_mode(s.device);
  if (value == 0) show_question(s);
  return value;
}

error_value key_failure(key_status status) {
  return make_error(status == key_status::timed_out ? ERR_TIMEOUT : ERR_READ);
}

// Reads one line into `line`. 0 after Enter, else the error value. After a
// stop the line is asked anew. With `meter`, the first entry's: the meter's
// value is asked when no key is waiting and it is due, and the generate
// key fills the entry; a generated passphrase shown goes with the next key
// but Enter, which then acts as usual.
error_value read_line(session& s, line_buffer* line, terminal_meter* meter) {
  line_clear(line);
  for (;;) {
    int key = 0;
    const sys_deadline until = meter != nullptr ? terminal_meter_key_deadline(*meter) : s.deadline;
    const key_status status = terminal_next_key(s.device->fd, until, &key);
    if (status == key_status::continued) {
      line_clear(line);
      const error_value value = resume(s);
      if (value != 0) return value;
      if (meter != nullptr) open_meter_line(s);
      continue;
    }
    if (status == key_status::timed_out && meter != nullptr && !s.deadline.expired()) {
      if (terminal_meter_due(*meter)) terminal_meter_weigh(meter, *line);
      continue;
    }
    if (status != key_status::read) return key_failure(status);
    if (meter != nullptr && key != '\r' && key != '\n') terminal_meter_forget(meter, line);
    if (meter != nullptr && key == KEY_GENERATE && meter->generate != nullptr) {
      secure_wipe(&key, sizeof key);
      terminal_meter_generate(meter, line);
      continue;
    }
    const std::size_t length = line->length;
    const std::size_t excess = line->excess;
    const line_result result = line_edit(line, key, s.device->erase_char, s.device->kill_char);
    secure_wipe(&key, sizeof key);
    if (result == line_result::enter) return 0;
    if (result == line_result::cancel) return make_error(ERR_CANCELED);
    if (meter != nullptr && (line->length != length || line->excess != excess)) {
      terminal_meter_changed(meter);
    }
  }
}

bool same_line(const line_buffer& a, const line_buffer& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

// The first prompt with the generate key and its label behind it, when the
// request offers one and the meter's line has the room to show what it
// generates; NULL for the prompt as it is. The caller frees it.
char* first_prompt_with_key(session& s) {
  const char* label = terminal_meter_generate_label(s.request);
  if (label == nullptr) return nullptr;
  const char* prompt = text_or(s.request->prompt, DIALOG_DEFAULT_PROMPT);
  const std::size_t size = std::strlen(prompt) + std::strlen(label) + 32;
  char* hinted = static_cast<char*>(std::malloc(size));
  if (hinted == nullptr) return nullptr;
  std::size_t end = std::strlen(prompt);
  while (end > 0 && (prompt[end - 1] == ' ' || prompt[end - 1] == '\t')) --end;
  std::snprintf(hinted, size, "%.*s [%s: %s] ", static_cast<int>(end), prompt, KEY_GENERATE_NAME,
                label);
  s.prompt = hinted;
  const bool room = meter_has_room(s);
  s.prompt = nullptr;
  if (room) return hinted;
  std::free(hinted);
  return nullptr;
}

error_value ask_passphrase(session& s) {
  prompt_request* request = s.request;
  const std::size_t size = static_cast<std::size_t>(request->pin_len);
  line_buffer first{request->pin, size};
  line_buffer second{nullptr, size};
  if (request->repeat_label != nullptr) {
    second.text = static_cast<char*>(secure_alloc(size));
    if (second.text == nullptr) return make_error(ERR_ENOMEM);
  }
  char too_long[80];
  std::snprintf(too_long, sizeof too_long, "Too long: at most %zu bytes", size - 1);

  if (second.text != nullptr) {
    s.repeat_prompt = text_or(request->repeat_label, DIALOG_DEFAULT_REPEAT);
  }
  s.error_text = request->error;
  s.meter_wanted = terminal_meter_wanted(request);
  char* hinted = first_prompt_with_key(s);
  const char* first_prompt =
      hinted != nullptr ? hinted : text_or(request->prompt, DIALOG_DEFAULT_PROMPT);
  error_value value = 0;
  for (;;) {
    s.prompt = first_prompt;
    show_question(s);
    open_meter_line(s);
    value = read_line(s, &first, &s.meter);
    const bool generated = s.meter.generated;
    // A generated passphrase leaves the screen with the entry.
    terminal_meter_forget(&s.meter, nullptr);
    (void)terminal_write_raw(s.device->fd, "\n");
    if (value != 0) break;
    if (first.excess > 0) {
      s.error_text = too_long;
      continue;
    }
    if (second.text == nullptr) break;
    if (generated) {
      // The repeat entry holds the same passphrase: Enter sent both.
      request->pin_repeated = 1;
      break;
    }
    s.prompt = s.repeat_prompt;
    show_prompt(s, s.prompt);
    value = read_line(s, &second, nullptr);
    (void)terminal_write_raw(s.device->fd, "\n");
    if (value != 0) break;
    if (second.excess == 0 && same_line(first, second)) {
      request->pin_repeated = 1;
      break;
    }
    s.error_text = text_or(request->repeat_error, DEFAULT_MISMATCH);
  }
  if (second.text != nullptr) {
    line_clear(&second);
    secure_free(second.text);
  }
  if (value != 0) line_clear(&first);
  s.error_text = nullptr;  // it may be `too_long`, which goes now
  s.prompt = nullptr;
  std::free(hinted);
  return value;
}

// 0 for OK; the error value of the other ends.
error_value ask_confirmation(session& s) {
  const prompt_request* request = s.request;
  button buttons[3];
  std::size_t count = 0;
  make_button(&buttons[count], text_or(request->ok, request->default_ok), DIALOG_DEFAULT_OK,
              button_answer::ok, buttons, count);
  ++count;
  if (request->one_button == 0) {
    if (has_text(request->notok)) {
      make_button(&buttons[count], request->notok, "", button_answer::notok, buttons, count);
      ++count;
    }
    make_button(&buttons[count], text_or(request->cancel, request->default_cancel),
                DIALOG_DEFAULT_CANCEL, button_answer::cancel, buttons, count);
    ++count;
  }

  // Room for every label and the OK label again: nothing is cut.
  std::size_t fill = 0;
  for (std::size_t i = 0; i < count; ++i) {
    fill += static_cast<std::size_t>(std::snprintf(s.buttons + fill, sizeof s.buttons - fill,
                                                   "%s[%c] %s", i == 0 ? "" : "  ", buttons[i].key,
                                                   buttons[i].text));
  }
  std::snprintf(s.buttons + fill, sizeof s.buttons - fill, "  (Enter: %s) ", buttons[0].text);
  s.error_text = request->error;
  show_question(s);
  const int fd = s.device->fd;
  error_value value = 0;
  for (;;) {
    int key = 0;
    const key_status status = terminal_next_key(fd, s.deadline, &key);
    if (status == key_status::continued) {
      value = resume(s);
      if (value != 0) break;
      continue;
    }
    if (status != key_status::read) {
      value = key_failure(status);
      break;
    }
    if (key == '\r' || key == '\n') break;
    if (key == KEY_ESCAPE || key == KEY_CTRL_C || key == KEY_CTRL_D) {
      value = make_error(ERR_CANCELED);
      break;
    }
    const button* chosen = button_for_key(buttons, count, key);
    if (chosen == nullptr) continue;
    if (chosen->answer == button_answer::notok) value = make_error(ERR_NOT_CONFIRMED);
    if (chosen->answer == button_answer::cancel) value = make_error(ERR_CANCELED);
    break;
  }
  (void)terminal_write_raw(fd, "\n");
  return value;
}

// The reason a terminal could not be used, for the caller's status line.
void note_device_failure(prompt_request* request, error_value value, const char* refusal) {
  note_failure(request, value, TERMINAL_ERROR_LOCATION);
  request->frontend_error_told = 1;  // the check that refused wrote why
  const char* reason = !has_text(request->ttyname) ? "no terminal known"
                       : refusal != nullptr        ? refusal
                                                   : error_text(value);
  (void)text_set(&request->frontend_error_info, reason);
}

error_value run_dialog(terminal_device* device, prompt_request* request, pid_t asker) {
  error_value value = terminal_save_modes(device);
  if (value != 0) return value;
  const terminal_signal_guard guard(*device);
  value = terminal_enter_dialog_mode(device);
  if (value == 0) {
    session s{};
    s.device = device;
    s.request = request;
    s.deadline = sys_deadline::after_seconds(request->timeout);
    s.path = request->ttyname;
    s.asker = asker;
    value = request->pin != nullptr ? ask_passphrase(s) : ask_confirmation(s);
  }
  // Before the guard goes, so that no signal can come between.
  terminal_restore_modes(device);
  return value;
}

// The caller's process, when it runs on this host: the owner it named.
pid_t asking_process(const prompt_request* request) {
  if (request->owner_pid <= 0 || !owner_on_this_host(request)) return 0;
  return static_cast<pid_t>(request->owner_pid);
}

}  // namespace

int terminal_dialog(prompt_request* request) {
  terminal_device device;
  const pid_t asker = asking_process(request);
  error_value value = terminal_open(request->ttyname, &device);
  if (value == 0) {
    value = terminal_check_foreground(&device, request->ttyname, asker);
    if (value != 0) terminal_close(&device);
  }
  if (value != 0) {
    note_device_failure(request, value, device.refusal);
    return prompt_failed(request);
  }
  value = run_dialog(&device, request, asker);
  terminal_close(&device);
  if (value != 0) {
    note_failure(request, value, TERMINAL_ERROR_LOCATION);
    return prompt_failed(request);
  }
  return 1;
}
