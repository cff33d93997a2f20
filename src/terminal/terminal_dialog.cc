#include "terminal/terminal_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dialog/caller_title.h"
#include "dialog/dialog_steps.h"
#include "dialog/dialog_texts.h"
#include "secmem/secure_pool.h"
#include "secmem/wipe.h"
#include "terminal/terminal_buttons.h"
#include "terminal/terminal_device.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_line.h"
#include "terminal/terminal_output.h"
#include "terminal/terminal_signals.h"

namespace {

constexpr const char* TERMINAL_ERROR_LOCATION = "tty";
constexpr const char* DEFAULT_MISMATCH = "The entries do not match; try again";

struct session {
  terminal_device* device;
  prompt_request* request;
  sys_deadline deadline;
};

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

const char* text_or(const char* text, const char* fallback) {
  return has_text(text) ? text : fallback;
}

void show_line(int fd, const char* text) {
  if (!has_text(text)) return;
  (void)terminal_write_text(fd, text);
  if (text[std::strlen(text) - 1] != '\n') (void)terminal_write_raw(fd, "\n");
}

// The prompt, with a blank behind it unless it ends in white space.
void show_prompt(int fd, const char* prompt) {
  (void)terminal_write_text(fd, prompt);
  const char last = prompt[0] != '\0' ? prompt[std::strlen(prompt) - 1] : '\n';
  if (last != ' ' && last != '\t' && last != '\n') (void)terminal_write_raw(fd, " ");
}

void show_header(const session& s, const char* error_text) {
  const int fd = s.device->fd;
  (void)terminal_write_raw(fd, "\n");
  char* title = caller_title(s.request);
  show_line(fd, title);
  std::free(title);
  show_line(fd, s.request->description);
  show_line(fd, error_text);
}

error_value key_failure(key_status status) {
  return make_error(status == key_status::timed_out ? ERR_TIMEOUT : ERR_READ);
}

// Reads one line into `line`. 0 after Enter, else the error value.
error_value read_line(const session& s, line_buffer* line) {
  line_clear(line);
  for (;;) {
    int key = 0;
    const key_status status = terminal_next_key(s.device->fd, s.deadline, &key);
    if (status != key_status::read) return key_failure(status);
    const line_result result = line_edit(line, key, s.device->erase_char, s.device->kill_char);
    secure_wipe(&key, sizeof key);
    if (result == line_result::enter) return 0;
    if (result == line_result::cancel) return make_error(ERR_CANCELED);
  }
}

bool same_line(const line_buffer& a, const line_buffer& b) {
  return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

error_value ask_passphrase(const session& s) {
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

  const char* error_text = request->error;
  error_value value = 0;
  for (;;) {
    show_header(s, error_text);
    show_prompt(s.device->fd, text_or(request->prompt, DIALOG_DEFAULT_PROMPT));
    value = read_line(s, &first);
    (void)terminal_write_raw(s.device->fd, "\n");
    if (value != 0) break;
    if (first.excess > 0) {
      error_text = too_long;
      continue;
    }
    if (second.text == nullptr) break;
    show_prompt(s.device->fd, text_or(request->repeat_label, DIALOG_DEFAULT_REPEAT));
    value = read_line(s, &second);
    (void)terminal_write_raw(s.device->fd, "\n");
    if (value != 0) break;
    if (second.excess == 0 && same_line(first, second)) {
      request->pin_repeated = 1;
      break;
    }
    error_text = text_or(request->repeat_error, DEFAULT_MISMATCH);
  }
  if (second.text != nullptr) {
    line_clear(&second);
    secure_free(second.text);
  }
  if (value != 0) line_clear(&first);
  return value;
}

// 0 for OK; the error value of the other ends.
error_value ask_confirmation(const session& s) {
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

  show_header(s, request->error);
  const int fd = s.device->fd;
  for (std::size_t i = 0; i < count; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%s[%c] ", i == 0 ? "" : "  ", buttons[i].key);
    (void)terminal_write_raw(fd, key);
    (void)terminal_write_text(fd, buttons[i].text);
  }
  (void)terminal_write_raw(fd, "  (Enter: ");
  (void)terminal_write_text(fd, buttons[0].text);
  (void)terminal_write_raw(fd, ") ");

  error_value value = 0;
  for (;;) {
    int key = 0;
    const key_status status = terminal_next_key(fd, s.deadline, &key);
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
void note_device_failure(prompt_request* request, error_value value) {
  note_failure(request, value, TERMINAL_ERROR_LOCATION);
  request->frontend_error_told = 1;  // terminal_open() wrote why
  const char* reason = has_text(request->ttyname) ? error_text(value) : "no terminal known";
  (void)text_set(&request->frontend_error_info, reason);
}

error_value run_dialog(terminal_device* device, prompt_request* request) {
  error_value value = terminal_save_modes(device);
  if (value != 0) return value;
  const terminal_signal_guard guard(*device);
  value = terminal_enter_dialog_mode(device);
  if (value == 0) {
    const session s{device, request, sys_deadline::after_seconds(request->timeout)};
    value = request->pin != nullptr ? ask_passphrase(s) : ask_confirmation(s);
  }
  // Before the guard goes, so that no signal can come between.
  terminal_restore_modes(device);
  return value;
}

}  // namespace

int terminal_dialog(prompt_request* request) {
  const bool passphrase = request->pin != nullptr;
  terminal_device device;
  error_value value = terminal_open(request->ttyname, &device);
  if (value != 0) {
    note_device_failure(request, value);
    return passphrase ? -1 : 0;
  }
  value = run_dialog(&device, request);
  terminal_close(&device);
  if (value != 0) {
    note_failure(request, value, TERMINAL_ERROR_LOCATION);
    return passphrase ? -1 : 0;
  }
  return 1;
}
