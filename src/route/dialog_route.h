// Where a dialog is asked: in Emacs, and on the user's terminal when Emacs
// cannot ask and the fallback says so. The route is the one place that
// decides whether to connect to Emacs or fall back, and it holds the
// program's one connection to Emacs (emacs/emacs_link.h).
//
// The connection, as the route sees it:
//   - open: no question has used it yet (made at start-up, or by the route
//     for this dialog); the Emacs dialog closes it after its question;
//   - closed, and the last look found Emacs busy: it connected, but Emacs
//     did not greet within the greeting wait (emacs_connection.h);
//   - closed, and the last look found no Emacs and said why: with the
//     terminal fallback, looks that find it still missing say nothing more;
//   - closed otherwise (a dialog used it, or nobody looked yet): the next
//     look says why it fails.
//
// route_start() is the look at start-up, for both ways the program runs.
// It connects (the greeting bounded by the greeting wait, or by
// `timeout_seconds` when shorter) and answers:
//   - emacs_ready: connected; the connection serves the first dialog.
//   - fallback: no Emacs, or a busy one (the reasons are on stderr), but
//     the fallback is the terminal, so dialogs can still be asked. With
//     `look_now` false and the terminal fallback nothing is looked at: the
//     first dialog connects and says why it cannot.
//   - unreachable: no Emacs and no fallback; the program cannot ask.
//
// The prompt hook holds route_dialog(), which for each dialog
//   - takes the start-up look as its own when no dialog has yet: an Emacs
//     found busy then is not waited for a second time;
//   - checks that a fresh connection is still alive: one that Emacs closed
//     (it stopped listening and started again since) is replaced once by a
//     new connection;
//   - otherwise connects; when Emacs cannot be had the dialog fails with
//     the reason (0x0500003E for a busy Emacs, 0x05000101 else), or with
//     the terminal fallback is asked on the terminal, except when Emacs is
//     busy and has that terminal open (route/emacs_terminals.h): its keys
//     would go to Emacs and the program both, so the dialog fails;
//   - asks nothing when the caller named an owner process on this host
//     that has ended (dialog/owner_process.h): a line on stderr and
//     0x05000101;
//   - otherwise runs emacs_dialog(), and with the fallback asks on the
//     terminal instead when Emacs answers with the no-frame value (code 85);
//   - bumps the touch file after a terminal dialog, as the Emacs dialog
//     does after its own.
// Every other outcome of the Emacs dialog reaches the caller as it is: a
// user who cancelled in Emacs is not asked again on the terminal. A dialog
// that fails here sets `frontend_error_told`: the reason is on stderr.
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
