#include "askpass/askpass_dialog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dialog/dialog_steps.h"
#include "dialog/failure_note.h"
#include "dialog/pin_buffer.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "error/error_value.h"
#include "route/prompt_hook.h"
#include "secmem/stack_wipe.h"
#include "sys/syscalls.h"

namespace {

// The user's own "cancel" (and, for a confirmation, "no") is an answer, not
// a fault: the asking program sees it in the status and nothing is said.
bool said_by_user(error_value value, askpass_kind kind) {
  const std::uint32_t code = error_code(value);
  return code == ERR_CANCELED || (kind == askpass_kind::confirmation && code == ERR_NOT_CONFIRMED);
}

int refuse(const prompt_request* request, askpass_kind kind) {
  const error_value value = request->frontend_error;
  failure_note_dialog(request);
  if (value == 0) {
    reason_tell("%s: no answer was given\n", program_name);
  } else if (!said_by_user(value, kind) && request->frontend_error_told == 0) {
    reason_tell("%s: %s\n", program_name, error_text(value));
  }
  return 1;
}

int ask_passphrase(prompt_request* request) {
  if (dialog_begin(request, dialog_kind::passphrase) != 0) {
    reason_tell("%s: %s\n", program_name, error_text(make_error(ERR_ENOMEM)));
    return 1;
  }
  int status;
  const int answered = active_prompt_handler(request);
  // The front-end's frames below this one held the answer's bytes (the
  // terminal's keys, the Emacs reply); only the pool keeps them now.
  wipe_stack_below();
  if (answered > 0) {
    const error_value failed = askpass_write_answer(request, STDOUT_FILENO);
    if (failed != 0) {
      reason_tell("%s: cannot write the answer: %s\n", program_name, error_text(failed));
    }
    status = failed != 0 ? 1 : 0;
  } else {
    status = refuse(request, askpass_kind::passphrase);
  }
  dialog_end(request, dialog_kind::passphrase);
  return status;
}

int ask_confirmation(prompt_request* request, askpass_kind kind) {
  const dialog_kind dialog =
      kind == askpass_kind::message ? dialog_kind::message : dialog_kind::confirmation;
  (void)dialog_begin(request, dialog);  // a confirmation needs no buffer: it cannot fail
  const int confirmed = active_prompt_handler(request);
  dialog_end(request, dialog);
  if (confirmed > 0) return 0;
  // A message needs no "yes": only a failure or a cancel counts.
  if (kind == askpass_kind::message && request->frontend_error == 0) return 0;
  if (request->frontend_error == 0) return 1;  // not confirmed
  return refuse(request, kind);
}

}  // namespace

error_value askpass_write_answer(prompt_request* request, int fd) {
  const std::size_t length = std::strlen(request->pin);
  // Room for the line feed in place of the NUL and a NUL after it.
  if (length + 2 > static_cast<std::size_t>(request->pin_len)) {
    pin_buffer_reserve(request, static_cast<std::int32_t>(length + 2));
    if (request->pin == nullptr) return make_error(ERR_ENOMEM);
  }
  request->pin[length] = '\n';
  return sys_write_all(fd, request->pin, length + 1);
}

int askpass_ask(prompt_request* request, askpass_kind kind) {
  if (kind == askpass_kind::passphrase) return ask_passphrase(request);
  return ask_confirmation(request, kind);
}
