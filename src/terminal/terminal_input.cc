#include "terminal/terminal_input.h"

#include <fcntl.h>
#include <sys/select.h>

#include <cerrno>

#include "secmem/wipe.h"
#include "sys/syscalls.h"
#include "terminal/terminal_signals.h"

namespace {

// An escape sequence longer than this is not a key's; the rest is read as
// keys.
constexpr int SEQUENCE_MAX = 16;

// Milliseconds until the deadline (0 when it has passed); -1 for none.
long remaining_ms(const key_deadline& deadline) {
  if (deadline.unlimited) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long ms = (static_cast<long long>(deadline.at.tv_sec) - now.tv_sec) * 1000 +
                       (deadline.at.tv_nsec - now.tv_nsec) / 1000000;
  return ms > 0 ? static_cast<long>(ms) : 0;
}

constexpr int WAIT_CONTINUED = 2;

// 1 when a byte can be read within `ms` milliseconds (-1: no limit), 0 when
// not, -1 when the wait failed. With `wake` set, WAIT_CONTINUED when the
// program was continued after a stop (terminal_signals.h).
int wait_readable(int fd, long ms, bool wake = false) {
  const int wake_fd = wake ? terminal_wake_fd() : -1;
  if (fd >= FD_SETSIZE || wake_fd >= FD_SETSIZE) return -1;
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (wake_fd >= 0) FD_SET(wake_fd, &readable);
    timeval limit{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
    const int highest = wake_fd > fd ? wake_fd : fd;
    const int ready =
        sys.select(highest + 1, &readable, nullptr, nullptr, ms < 0 ? nullptr : &limit);
    if (ready > 0 && wake_fd >= 0 && FD_ISSET(wake_fd, &readable) && terminal_take_wake()) {
      return WAIT_CONTINUED;
    }
    if (ready >= 0) return ready > 0 && FD_ISSET(fd, &readable) ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// Reads one byte without waiting: 1, 0 at the terminal's end, -1 with errno
// EAGAIN when none is there after all. A stop signal's handler drops the
// keys not yet read (terminal_signals.h), even after the wait found one.
ssize_t read_byte_now(int fd, unsigned char* byte) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const ssize_t got = sys_read_retry(fd, byte, 1);
  const int error_number = errno;
  if ((flags & O_NONBLOCK) == 0) (void)fcntl(fd, F_SETFL, flags);
  errno = error_number;
  return got;
}

// One byte that is already waiting; false when none is or it cannot be read.
bool read_waiting_byte(int fd, unsigned char* byte) {
  return wait_readable(fd, 0) == 1 && read_byte_now(fd, byte) == 1;
}

// After ESC: the rest of a key's sequence, which arrives with it.
int escape_key(int fd) {
  unsigned char byte = 0;
  if (!read_waiting_byte(fd, &byte)) return KEY_ESCAPE;
  if (byte == 'O') {
    (void)read_waiting_byte(fd, &byte);
    return KEY_IGNORED;
  }
  if (byte != '[') {
    secure_wipe(&byte, sizeof byte);
    return KEY_ESCAPE;
  }
  for (int i = 0; i < SEQUENCE_MAX && read_waiting_byte(fd, &byte); ++i) {
    if (byte >= 0x40 && byte <= 0x7E) break;  // the final byte
  }
  return KEY_IGNORED;
}

}  // namespace

key_deadline deadline_after(int seconds) {
  key_deadline deadline{seconds < 0, {}};
  clock_gettime(CLOCK_MONOTONIC, &deadline.at);
  if (seconds > 0) deadline.at.tv_sec += seconds;
  return deadline;
}

key_status terminal_next_key(int fd, const key_deadline& deadline, int* key) {
  for (;;) {
    const long ms = remaining_ms(deadline);
    const int ready = wait_readable(fd, ms, true);
    if (ready < 0) return key_status::failed;
    if (ready == WAIT_CONTINUED) return key_status::continued;
    if (ready == 0) {
      if (ms != 0) continue;  // select may wake early; look at the clock again
      return key_status::timed_out;
    }
    unsigned char byte = 0;
    const ssize_t got = read_byte_now(fd, &byte);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got != 1) return key_status::failed;
    *key = byte == 0x1B ? escape_key(fd) : byte;
    secure_wipe(&byte, sizeof byte);
    return key_status::read;
  }
}
