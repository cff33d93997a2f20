#include "terminal/terminal_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace {

// Signals whose default action ends the process, beside the real-time
// signals. SIGKILL cannot be caught.
constexpr int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                  SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                  SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
constexpr int SYNCHRONOUS_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};
constexpr int STOPPING_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// What the handlers use. The descriptors are written last when the guard
// starts and first when it ends, so a handler never sees half of it.
volatile std::sig_atomic_t guarded_fd = -1;
volatile std::sig_atomic_t wake_read = -1;
volatile std::sig_atomic_t wake_write = -1;
termios guarded_modes;

// The dispositions before the guard, by signal number.
struct sigaction previous_actions[NSIG];
bool replaced[NSIG];

// Keys typed for the dialog that it has not read yet are dropped: they
// would go to the next reader of the terminal, the user's shell.
void restore_modes() {
  const int fd = guarded_fd;
  if (fd < 0) return;
  (void)tcflush(fd, TCIFLUSH);
  (void)tcsetattr(fd, TCSANOW, &guarded_modes);
}

extern "C" void restore_and_die(int signal_number) {
  restore_modes();
  // SA_RESETHAND has put the default action back; the signal, blocked while
  // the handler runs, ends the program as soon as the handler returns.
  (void)raise(signal_number);
}

extern "C" void restore_and_stop(int signal_number);

void wake_dialog() {
  const int fd = wake_write;
  if (fd >= 0) (void)!write(fd, "c", 1);
}

void set_handler(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  // Errors of a fault that happens meanwhile must not wait: a blocked
  // synchronous fault would end the program without its handler.
  for (int fault : SYNCHRONOUS_SIGNALS) sigdelset(&action.sa_mask, fault);
  action.sa_flags = flags;
  (void)sigaction(signal_number, &action, nullptr);
}

extern "C" void restore_and_stop(int signal_number) {
  const int saved_errno = errno;
  restore_modes();
  // Stopped by the default action, exactly as without the handler; the
  // handler returns when the program is continued.
  signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  (void)raise(signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Continued (the handler's mask comes back when it returns): caught
  // again from now on.
  set_handler(signal_number, restore_and_stop, SA_RESTART);
  // Also when the program was not stopped at all (an orphaned job ignores
  // the stop): the modes are the saved ones now, and must be set again.
  wake_dialog();
  errno = saved_errno;
}

extern "C" void note_continued(int) {
  const int saved_errno = errno;
  wake_dialog();
  errno = saved_errno;
}

void guard_signal(int signal_number, void (*handler)(int), int flags) {
  (void)sigaction(signal_number, nullptr, &previous_actions[signal_number]);
  // A signal the program was started to ignore stays ignored.
  if (previous_actions[signal_number].sa_handler == SIG_IGN) return;
  replaced[signal_number] = true;
  set_handler(signal_number, handler, flags);
}

}  // namespace

terminal_signal_guard::terminal_signal_guard(const terminal_device& device) {
  assert(guarded_fd < 0);
  guarded_modes = device.saved;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = wake[0];
    wake_write = wake[1];
  }
  guarded_fd = device.fd;
  for (int signal_number : ENDING_SIGNALS) {
    guard_signal(signal_number, restore_and_die, static_cast<int>(SA_RESETHAND));
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    guard_signal(signal_number, restore_and_die, static_cast<int>(SA_RESETHAND));
  }
  for (int signal_number : STOPPING_SIGNALS) {
    guard_signal(signal_number, restore_and_stop, SA_RESTART);
  }
  guard_signal(SIGCONT, note_continued, SA_RESTART);
}

terminal_signal_guard::~terminal_signal_guard() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!replaced[signal_number]) continue;
    (void)sigaction(signal_number, &previous_actions[signal_number], nullptr);
    replaced[signal_number] = false;
  }
  guarded_fd = -1;
  const int read_end = wake_read;
  const int write_end = wake_write;
  wake_read = -1;
  wake_write = -1;
  if (read_end >= 0) close(read_end);
  if (write_end >= 0) close(write_end);
}

int terminal_wake_fd() {
  return wake_read;
}

bool terminal_take_wake() {
  const int fd = wake_read;
  if (fd < 0) return false;
  bool woken = false;
  char bytes[16];
  while (read(fd, bytes, sizeof bytes) > 0) woken = true;
  return woken;
}
