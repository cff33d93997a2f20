#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/reason.h"

const char* terminal_unnamed_reason = "the caller named none";

namespace {

error_value refuse(const char* path, const char* reason, int error_number) {
  reason_tell("%s: %s: %s\n", program_name, path, reason);
  errno = error_number;
  return error_from_errno();
}

}  // namespace

error_value terminal_open(const char* path, terminal_device* device) {
  device->fd = -1;
  device->modes_changed = false;
  if (path == nullptr || path[0] == '\0') {
    reason_tell("%s: no terminal to ask on: %s\n", program_name, terminal_unnamed_reason);
    // The value callers show as the missing terminal, not as a fault of theirs.
    errno = ENOTTY;
    return error_from_errno();
  }
  // Only a character device is opened: opening some other kind of file can
  // itself do something (a FIFO, a tape drive), and it is never read.
  struct stat status {};
  if (stat(path, &status) != 0) {
    const int error_number = errno;
    return refuse(path, std::strerror(error_number), error_number);
  }
  if (!S_ISCHR(status.st_mode)) return refuse(path, "not a terminal; not reading it", ENOTTY);

  // Non-blocking while it opens, so that a line without carrier cannot hold
  // the program; reads wait through poll() anyway.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error_number = errno;
    return refuse(path, std::strerror(error_number), error_number);
  }
  if (isatty(fd) == 0) {
    close(fd);
    return refuse(path, "not a terminal; not reading it", ENOTTY);
  }
  // Only the controlling terminal has a foreground group to compare with;
  // for any other terminal tcgetpgrp() fails and nothing is checked.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground > 0 && foreground != getpgrp()) {
    close(fd);
    return refuse(path, "the terminal belongs to the job in the foreground; not asking there",
                  EBUSY);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  device->fd = fd;
  return 0;
}

error_value terminal_save_modes(terminal_device* device) {
  if (tcgetattr(device->fd, &device->saved) != 0) return error_from_errno();
  device->erase_char = device->saved.c_cc[VERASE];
  device->kill_char = device->saved.c_cc[VKILL];
  return 0;
}

error_value terminal_enter_dialog_mode(terminal_device* device) {
  termios modes = device->saved;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_oflag |= OPOST | ONLCR;
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // Marked before the call: even a call that fails halfway may have changed
  // some modes, and the saved ones must then go back.
  device->modes_changed = true;
  // TCSAFLUSH drops keys typed before the question was shown.
  int result;
  do {
    result = tcsetattr(device->fd, TCSAFLUSH, &modes);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : error_from_errno();
}

void terminal_restore_modes(terminal_device* device) {
  if (device->fd < 0 || !device->modes_changed) return;
  sigset_t stop_signal;
  sigset_t previous;
  sigemptyset(&stop_signal);
  sigaddset(&stop_signal, SIGTTOU);
  (void)sigprocmask(SIG_BLOCK, &stop_signal, &previous);
  int result;
  do {
    result = tcsetattr(device->fd, TCSANOW, &device->saved);
  } while (result != 0 && errno == EINTR);
  (void)sigprocmask(SIG_SETMASK, &previous, nullptr);
  device->modes_changed = false;
}

void terminal_close(terminal_device* device) {
  if (device->fd < 0) return;
  terminal_restore_modes(device);
  close(device->fd);
  device->fd = -1;
}
