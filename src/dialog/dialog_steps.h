// The steps around one dialog on the request record, for every command and
// mode that asks one (GETPIN, CONFIRM, MESSAGE, the askpass mode) and for
// the front-ends that report how it ended.
//
// Contract
//   - dialog_begin() readies the record for a dialog of `kind`: for a
//     passphrase a fresh passphrase buffer (dialog/pin_buffer.h) and, when
//     the caller set no prompt, the default prompt borrowed for this dialog
//     (the caller's `default_prompt`, else DIALOG_DEFAULT_PROMPT); for a
//     confirmation or message no passphrase buffer, which is what tells the
//     front-end to ask a confirmation. `one_button` is 1 for a message only.
//     The result fields are cleared (dialog_clear_results()). Returns 0, or
//     0x05008056 when the pool has no passphrase buffer; nothing else is
//     changed then.
//   - dialog_clear_results() empties the front-end's result fields:
//     `frontend_error` and its location, info and told flag,
//     `user_canceled`, `pin_repeated`, `password_from_cache`. The route
//     calls it again before a second front-end asks.
//   - note_failure() is how a front-end reports a failed dialog: the value,
//     its location (NULL: none), and `user_canceled` when the code is 99.
//   - dialog_end() releases the passphrase buffer (overwritten), hands back
//     a borrowed prompt, and clears the texts that hold for one dialog
//     only: `error`, the meter's and the generate action's texts
//     (`quality_bar`, `quality_bar_tt`, `genpin_label`, `genpin_tt`), and
//     for a passphrase `repeat_label`.
//     The result fields stay for the caller to read.
//
// Not done here: wiping the stack below the dialog (secmem/stack_wipe.h);
// that must run in the frame that made the deep calls, so the command or
// mode that ran the dialog calls it.
#pragma once

#include "dialog/request.h"
#include "error/error_value.h"

enum class dialog_kind { passphrase, confirmation, message };

error_value dialog_begin(prompt_request* request, dialog_kind kind);

void dialog_clear_results(prompt_request* request);

void note_failure(prompt_request* request, error_value value, const char* location);

void dialog_end(prompt_request* request, dialog_kind kind);
