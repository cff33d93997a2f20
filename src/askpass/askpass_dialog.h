// Asking the askpass question through the active prompt handler and handing
// the answer to the program that asked.
//
// Contract
//   - askpass_ask() begins and ends the dialog with the steps the GETPIN
//     and CONFIRM commands use (dialog/dialog_steps.h), calls
//     `active_prompt_handler` (route/prompt_hook.h) once and returns the
//     exit status.
//   - A passphrase leaves through askpass_write_answer(): the passphrase and
//     one line feed, in one write from the secure passphrase buffer, through
//     the system-call seam. No stdio buffer, heap or stack copy holds it; the
//     buffer is overwritten and released before askpass_ask() returns.
//   - Status 0: answer written, confirmed, or the message shown. Status 1
//     otherwise, with nothing on standard output and a reason on standard
//     error, except when the user cancelled or (for a confirmation) said
//     no, which the asking program learns from the status alone.
//
// Not done here: finding Emacs or another front-end; that is the handler's
// business.
#pragma once

#include "askpass/askpass_question.h"
#include "dialog/request.h"

int askpass_ask(prompt_request* request, askpass_kind kind);

// Writes `pin` and a line feed to `fd` with one write; the buffer may grow
// to make room for the line feed. 0, or the error value of the failed write
// (or make_error(ERR_ENOMEM) when there was no room).
error_value askpass_write_answer(prompt_request* request, int fd);
