// Where a dialog is asked: in Emacs, and on the user's terminal when Emacs
// cannot ask and the fallback says so.
//
// With `dialog_fallback` none the prompt hook holds emacs_dialog and nothing
// here runs. With terminal, the hook holds route_dialog(), which for each
// dialog
//   - connects to Emacs when no connection is open; when that fails the
//     dialog is asked on the terminal. The connection's reasons reach
//     stderr when Emacs goes missing, not again for each dialog while it
//     stays so (route_note_emacs_missing() says it was missing at
//     start-up);
//   - otherwise runs emacs_dialog(), and asks on the terminal instead when
//     Emacs answers with the no-frame value (code 85);
//   - bumps the touch file after a terminal dialog, as the Emacs dialog
//     does after its own.
// Every other outcome of the Emacs dialog reaches the caller as it is: a
// user who cancelled in Emacs is not asked again on the terminal.
//
// The terminal is the request's `ttyname` (the command line's --ttyname or
// the caller's OPTION ttyname); see terminal/terminal_dialog.h.
#pragma once

#include "server/request.h"

enum class dialog_fallback { none, terminal };

// Set by the command line and the configuration file; none by default.
extern dialog_fallback dialog_fallback_mode;

int route_dialog(prompt_request* request);

// The start-up connection failed and said why.
void route_note_emacs_missing();

// Points the prompt hook at emacs_dialog (fallback none) or route_dialog.
void select_dialog_route();
