#include "terminal/terminal_signals.h"

#include <termios.h>
#include <unistd.h>

#include <cassert>

namespace {

constexpr int GUARDED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler restores. The descriptor is written last when the guard
// starts and first when it ends, so the handler never sees half of it.
volatile std::sig_atomic_t guarded_fd = -1;
termios guarded_modes;

extern "C" void restore_and_die(int signal_number) {
  const int fd = guarded_fd;
  if (fd >= 0) (void)tcsetattr(fd, TCSANOW, &guarded_modes);
  // SA_RESETHAND has put the default action back; the signal, blocked while
  // the handler runs, ends the program as soon as the handler returns.
  (void)raise(signal_number);
}

}  // namespace

terminal_signal_guard::terminal_signal_guard(const terminal_device& device) {
  assert(guarded_fd < 0);
  guarded_modes = device.saved;
  guarded_fd = device.fd;
  struct sigaction action {};
  action.sa_handler = restore_and_die;
  sigemptyset(&action.sa_mask);
  for (int signal_number : GUARDED_SIGNALS) sigaddset(&action.sa_mask, signal_number);
  // As in terminal_restore_modes(): a job put in the background is not
  // stopped before the modes are back.
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    (void)sigaction(GUARDED_SIGNALS[i], nullptr, &previous_[i]);
    // A signal the program was started to ignore stays ignored.
    if (previous_[i].sa_handler == SIG_IGN) continue;
    (void)sigaction(GUARDED_SIGNALS[i], &action, nullptr);
  }
}

terminal_signal_guard::~terminal_signal_guard() {
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    (void)sigaction(GUARDED_SIGNALS[i], &previous_[i], nullptr);
  }
  guarded_fd = -1;
}
