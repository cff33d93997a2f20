// The dialog through Emacs: the program's one prompt handler.
//
// emacs_dialog() sends the request's texts (emacs_send_texts()), then
// "GETPIN" when `pin` is set or "CONFIRM" when it is NULL, and reads the
// answer within `timeout` seconds.
//
// Results
//   - passphrase: 1 with the decoded passphrase (maybe empty) in `pin`, or
//     -1; never 0. `pin_repeated` is set on success when `repeat_label` is.
//   - confirmation: 1 when confirmed, else 0.
//   - on failure `frontend_error` holds the error value: the one Emacs sent,
//     or 0x0500003E / 0x05000101 from the exchange, 0x05000101 when no
//     connection could be had or the dialog command could not be sent, and
//     0x05008056 when the secure pool has no answer buffer. `user_canceled`
//     is set when that value's code is 99.
//
// The passphrase passes only through the 1002-byte answer buffer from the
// secure pool (decoded in place, overwritten on release) and `pin`.
//
// A connection dropped by an earlier exchange is made afresh, with all the
// checks of start-up, before the dialog begins. Whatever the outcome, the
// touch file is bumped last.
#pragma once

#include <cstddef>

#include "server/request.h"

inline constexpr std::size_t EMACS_ANSWER_SIZE = 1002;

int emacs_dialog(prompt_request* request);

// Sends the nine texts of the request (title first); the result of each is
// ignored, so a refused text does not stop the dialog.
void emacs_send_texts(prompt_request* request);

// Replaces each "%XY" in `text` by the byte XY, in place, up to the NUL.
// Returns the length of the decoded text, which ends at the first NUL.
std::size_t emacs_percent_decode(char* text);
