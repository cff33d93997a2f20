// Where a dialog is asked: in Emacs, and on the user's terminal when Emacs
// cannot ask and the fallback says so. The route is the one place that
// decides whether to connect to Emacs or fall back, and it keeps what it
// knows of the connection.
//
// The connection, as the route sees it:
//   - fresh: a connection is open that no question has used yet (made at
//     start-up, or by the route for this dialog);
//   - unknown: none is open, and the last look found Emacs (or nobody
//     looked yet): the next look says why it fails;
//   - missing: none is open, and the last look found none and said why:
//     looks that find it still missing say nothing more.
//
// route_start() is the look at start-up, for both ways the program runs.
// It connects (the greeting bounded by `timeout_seconds`) and answers:
//   - emacs_ready: connected; the connection serves the first dialog.
//   - fallback: no Emacs (the reasons are on stderr), but the fallback is
//     the terminal, so dialogs can still be asked. With `look_now` false
//     and the terminal fallback nothing is looked at: the first dialog
//     connects and says why it cannot.
//   - unreachable: no Emacs and no fallback; the program cannot ask.
//
// With `dialog_fallback` none the prompt hook holds emacs_dialog and
// route_dialog() does not run: the Emacs dialog connects by itself when no
// connection is open. With terminal, the hook holds route_dialog(), which
// for each dialog
//   - connects to Emacs unless a fresh connection is open; when that fails
//     the dialog is asked on the terminal;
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

#include "dialog/request.h"

enum class dialog_fallback { none, terminal };

// Set by the command line and the configuration file; none by default.
extern dialog_fallback dialog_fallback_mode;

enum class route_start_result { emacs_ready, fallback, unreachable };

route_start_result route_start(int timeout_seconds, bool look_now);

int route_dialog(prompt_request* request);

// Points the prompt hook at emacs_dialog (fallback none) or route_dialog.
void select_dialog_route();
