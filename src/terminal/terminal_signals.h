// The terminal's modes come back even when a signal ends or stops the
// program in the middle of a terminal dialog.
//
// While a terminal_signal_guard lives:
//   - Keys typed but not yet read are dropped with the modes' return below:
//     they were meant for the dialog, not for the terminal's next reader.
//   - Every catchable signal whose default action ends the process (SIGINT,
//     SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGSEGV, SIGABRT, the
//     real-time signals and the rest) runs a handler that puts the device's
//     saved modes back (tcsetattr is safe in a handler), then lets the
//     signal end the program as it would have without the handler (the
//     default action, so the exit status still names the signal).
//   - SIGTSTP, SIGTTIN and SIGTTOU put the saved modes back, then stop the
//     program with their default action. SIGSTOP cannot be caught; the
//     terminal keeps the dialog's modes while the program is stopped by it.
//   - SIGCONT makes terminal_wake_fd() readable: the dialog, waiting for
//     keys, learns that it was continued, and checks the terminal and sets
//     its modes again before it asks anew (terminal_dialog.cc). The handler
//     itself changes nothing: the program may have been continued in the
//     background, where the terminal's modes are not its own to change.
// A signal that the program was started to ignore stays ignored (SIGPIPE,
// which the program always ignores, among them). When the guard goes, the
// dispositions the program had before return; outside a terminal dialog the
// program has no handler.
//
// The guard keeps a copy of the device's descriptor and saved modes in
// static storage for the handlers; only one guard may live at a time.
#pragma once

#include <csignal>

#include "terminal/terminal_device.h"

class terminal_signal_guard {
 public:
  explicit terminal_signal_guard(const terminal_device& device);
  ~terminal_signal_guard();
  terminal_signal_guard(const terminal_signal_guard&) = delete;
  terminal_signal_guard& operator=(const terminal_signal_guard&) = delete;
};

// The descriptor that becomes readable when the program was continued
// during the guard; -1 outside a guard (or when it could not be made).
int terminal_wake_fd();

// True when the program was continued since the last call; empties the
// descriptor of terminal_wake_fd().
bool terminal_take_wake();
