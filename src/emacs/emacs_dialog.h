// The dialog through Emacs, one of the front-ends the dialog route picks.
//
// emacs_dialog(link, request) asks one question on one connection: the
// link's, which must be open on entry (an assertion ends the program
// otherwise), fresh (no question was asked on it yet) and made by
// emacs_open() (emacs_connection.h); the route decides when to connect.
// It sends the request's
// texts in one write, reads their replies in order, sends "GETPIN" when
// `pin` is set, "MESSAGE" for a message (`one_button`) and "CONFIRM"
// otherwise, and reads the answer.
//
// Time: the texts, their replies and the question together take at most
// `timeout` seconds (-1: no limit), however Emacs trickles its replies or
// stops reading (sends wait in poll(), never in the kernel). From the
// question on, the wait for Emacs's "S SHOWN" may take the time-out once
// more (a question queued behind others in Emacs keeps its time); from
// "S SHOWN" the answer has `timeout` seconds of its own.
//
// The caller's input (dialog/caller_input.h) is watched all along: when it
// ends, the dialog ends at once. Before the connection closes on a
// question that is still open, "CANCEL timeout", "CANCEL gone" (the caller
// left) or "CANCEL ended" (any other end) tells Emacs to withdraw it.
//
// After the answer, or after any failure, the connection is closed and
// `link->emacs_socket` is -1: a late or repeated answer can never be taken for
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
//     when a send, a text's reply or the answer did not finish
//     in time; 0x05000101 when a reply ended
//     early or did not fit, a line could not be sent, or the caller left;
//     0x05008056 when the secure pool has no answer buffer. `user_canceled`
//     is set when the value's code is 99.
//   - No text is lost without a word: one longer than an Emacs line
//     (EMACS_LINE_MAX) is cut with a visible marker, and a text that Emacs
//     refuses with "ERR" fails the dialog before its question; both are
//     said through the reasons (dialog/reason.h): on stderr and, for a
//     caller that talks Lunket, on a comment line ("# veilgate-emacs: ...").
//
// The passphrase passes only through the receive buffer of the exchange
// (overwritten when the connection ends), the 1002-byte answer buffer from
// the secure pool (decoded in place with dialog/percent.h, overwritten on
// release) and `pin`.
#pragma once

#include <cstddef>

#include "contract/emacs_contract.h"
#include "dialog/request.h"
#include "emacs/emacs_link.h"

// The escaped answer and its NUL.
inline constexpr std::size_t EMACS_ANSWER_SIZE = EMACS_ANSWER_ESCAPED_MAX + 1;

// Where a failure of the Emacs front-end stands in the caller's status
// line ("emacs.emacs"), as the terminal's stands as "emacs.tty".
inline constexpr const char* EMACS_ERROR_LOCATION = "emacs";

int emacs_dialog(emacs_link* link, prompt_request* request);
