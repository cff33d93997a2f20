// The terminal's modes come back even when a signal ends the program in
// the middle of a terminal dialog.
//
// While a terminal_signal_guard lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT
// run a handler that puts the device's saved modes back (tcsetattr is safe
// in a handler), then lets the signal end the program as it would have
// without the handler (the default action, so the exit status still names
// the signal). A signal that the program was started to ignore stays
// ignored. When the guard goes, the dispositions the program had before
// return; outside a terminal dialog the program has no handler.
//
// The guard keeps a copy of the device's descriptor and saved modes in
// static storage for the handler; only one guard may live at a time.
#pragma once

#include <csignal>

#include "terminal/terminal_device.h"

class terminal_signal_guard {
 public:
  explicit terminal_signal_guard(const terminal_device& device);
  ~terminal_signal_guard();
  terminal_signal_guard(const terminal_signal_guard&) = delete;
  terminal_signal_guard& operator=(const terminal_signal_guard&) = delete;

 private:
  static constexpr int SIGNAL_COUNT = 4;
  struct sigaction previous_[SIGNAL_COUNT];
};
