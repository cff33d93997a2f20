// The dialog through Emacs: the program's one prompt handler.
//
// emacs_dialog() asks one question on one connection. It uses
// `emacs_socket` when that is open on entry (a fresh connection on which no
// question was asked yet, such as the one made at start-up), and otherwise
// connects with emacs_open() and every check of emacs_connection.h, the
// greeting bounded by the request's `timeout`. It then sends the request's
// texts in one write, reads their replies in order, sends "GETPIN" when
// `pin` is set or "CONFIRM" when it is NULL, and reads the answer. Each
// reply is awaited at most `timeout` seconds (negative: no limit).
//
// After the answer, or after any failure, the connection is closed and
// `emacs_socket` is -1: a late or repeated answer can never be taken for
// the answer to a later question. The touch file is bumped, and the stack
// below the caller's frame overwritten (secmem/stack_wipe.h), last.
//
// Results (the prompt-handler contract of dialog/request.h)
//   - passphrase: 1 with the decoded passphrase (maybe empty) in `pin`, or
//     -1; never 0. `pin_repeated` is set on success when `repeat_label` is.
//   - confirmation: 1 when confirmed, else 0.
//   - on failure `frontend_error` holds the error value: Emacs's own,
//     passed on as it is (for example 85, no frame to ask on, or 83886179,
//     cancelled; one whose code part is 0 becomes 0x05000101); 0x0500003E
//     when a greeting, a text's reply or the answer did not come in time;
//     0x05000101 when no connection could be had, a reply ended early or
//     did not fit, or a line could not be sent; 0x05008056 when the secure
//     pool has no answer buffer. `user_canceled` is set when the value's
//     code is 99.
//   - A text that Emacs refuses with "ERR" does not stop the dialog.
//
// The passphrase passes only through the receive buffer of the exchange
// (overwritten when the connection ends), the 1002-byte answer buffer from
// the secure pool (decoded in place with dialog/percent.h, overwritten on
// release) and `pin`.
#pragma once

#include <cstddef>

#include "dialog/request.h"

inline constexpr std::size_t EMACS_ANSWER_SIZE = 1002;

// Where a failure of the Emacs front-end stands in the caller's status
// line ("emacs.emacs"), as the terminal's stands as "emacs.tty".
inline constexpr const char* EMACS_ERROR_LOCATION = "emacs";

int emacs_dialog(prompt_request* request);

// Queues the request's texts (title first) as commands for `emacs_socket`,
// without sending them. Returns how many lines were queued, or -1 when a
// full send buffer could not be sent. A text that cannot be escaped for
// lack of memory is left out.
int emacs_queue_texts(prompt_request* request);
