#include "terminal/terminal_device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

constexpr const char* FOREIGN_TERMINAL = "the terminal belongs to another user; not asking there";

// The user who owns the terminal device `device`, found through its own
// name: /dev/tty (the controlling terminal) and /dev/console are owned by
// root whoever uses them. -1 when no name of it can be found.
long device_owner(dev_t device) {
  char path[64];
  const unsigned major_number = major(device);
  if (major_number >= 136 && major_number <= 143) {  // the pseudo-terminals
    std::snprintf(path, sizeof path, "/dev/pts/%u", (major_number - 136) * 256 + minor(device));
  } else {
    char uevent[64];
    std::snprintf(uevent, sizeof uevent, "/sys/dev/char/%u:%u/uevent", major_number, minor(device));
    std::FILE* stream = std::fopen(uevent, "re");
    if (stream == nullptr) return -1;
    char line[128];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, stream) != nullptr) {
      line[std::strcspn(line, "\n")] = '\0';
      if (std::strncmp(line, "DEVNAME=", 8) == 0 && std::strstr(line, "..") == nullptr) {
        found =
            std::snprintf(path, sizeof path, "/dev/%s", line + 8) < static_cast<int>(sizeof path);
      }
    }
    std::fclose(stream);
    if (!found) return -1;
  }
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode) || status.st_rdev != device) return -1;
  return static_cast<long>(status.st_uid);
}

// Refuses a terminal that is not the real user's: what is typed there is
// another user's, and what is shown is shown to them.
error_value check_owner(const char* path, int fd, terminal_device* device) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return error_from_errno();
  device->device = status.st_rdev;
  long owner = static_cast<long>(status.st_uid);
  // The terminal behind /dev/tty or /dev/console.
  unsigned int real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0 && static_cast<dev_t>(real) != status.st_rdev) {
    device->device = static_cast<dev_t>(real);
    owner = device_owner(device->device);
  }
  if (owner == static_cast<long>(getuid())) return 0;
  device->refusal = "terminal of another user";
  return refuse(path,
                owner < 0 ? "no owner of the terminal found; not asking there" : FOREIGN_TERMINAL,
                EACCES);
}

}  // namespace

error_value terminal_open(const char* path, terminal_device* device) {
  device->fd = -1;
  device->modes_changed = false;
  device->refusal = nullptr;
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
  // A device that is not the user's is not even opened, unless it is a
  // name for another one (/dev/tty); the check on the open device counts.
  if (status.st_uid != getuid() && status.st_uid != 0) {
    device->refusal = "terminal of another user";
    return refuse(path, FOREIGN_TERMINAL, EACCES);
  }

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
  const error_value foreign = check_owner(path, fd, device);
  if (foreign != 0) {
    close(fd);
    return foreign;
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
