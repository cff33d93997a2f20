// The dialog on the user's terminal: the second front-end, beside the one
// in Emacs, with the same prompt-handler contract (dialog/request.h).
//
// The terminal is `ttyname` of the request. It is opened for the dialog and
// closed after it. It must be the real user's terminal, and the keys typed
// there must reach the dialog alone: the process that asks (the owner the
// caller named, when it runs on this host) in the terminal's foreground
// (terminal_foreground.h). Its modes are saved, echo and canonical input
// turned off for the dialog and the saved modes put back on every way out,
// also when a signal ends the program meanwhile, and before a stop signal
// stops it; when the program is continued, the terminal is checked again,
// the dialog's modes set again and the question shown anew, with an entry
// begun before the stop dropped (terminal_signals.h). The program's
// standard input, the caller's pipe, is never read.
//
// What is shown: the title (who asks), the description, the error text, then
// the prompt; texts as terminal_output.h writes them, cut to the rows of the
// terminal's window so that the title stays on the screen: the description
// gives way first, with a marker (terminal_layout.h). A new passphrase with
// a meter or a generate action gets the line of terminal_meter.h below its
// first prompt, out of the description's rows, when the window leaves one
// (and the description a row of its own); the generate key is named in
// the prompt then. A generated passphrase sent with Enter counts as typed
// twice when a repeat is asked.
//
// Results
//   - passphrase: 1 with the NUL-terminated passphrase in `pin` (at most
//     `pin_len` - 1 bytes; a longer entry is refused with a message and asked
//     again), or -1. With `repeat_label` set it is asked twice; two entries
//     that differ show the repeat-error text and ask both again; a matching
//     pair sets `pin_repeated`.
//   - confirmation: 1 for the OK button (its key, or Enter), else 0; the
//     not-OK button reports 0x05000072. A one-button message shows OK only.
//   - Ctrl-C, Escape and Ctrl-D on an empty line cancel: 0x05000063 with
//     `user_canceled`. The request's time-out, over the whole dialog, gives
//     0x0500003E; a negative one waits without limit. A terminal that hangs
//     up gives 0x0500010E.
//   - A terminal that is not known, cannot be opened, is no terminal, is
//     another user's or whose keys another job would read: the value of
//     terminal_device.h or terminal_foreground.h (also when that is found
//     after a stop), with a message on stderr (which sets
//     `frontend_error_told`) and a short reason in `frontend_error_info`;
//     nothing is read.
//   - Every error sets `frontend_error_loc` to "tty".
//
// The passphrase is edited in place in `pin` (and a second pool buffer for
// the repeat); every byte of it that the dialog erased or did not hand back
// is overwritten.
#pragma once

#include "dialog/request.h"

int terminal_dialog(prompt_request* request);
