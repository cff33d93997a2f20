#include "terminal/terminal_input.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "secmem/wipe.h"
#include "sys/syscalls.h"
#include "terminal/terminal_signals.h"

namespace {

// An escape sequence longer than this is not a key's; the rest is read as
// keys.
constexpr int SEQUENCE_MAX = 16;

constexpr int WAIT_CONTINUED = 2;

// 1 when a byte can be read before the deadline, 0 when not, -1 when the
// wait failed. With `wake` set, WAIT_CONTINUED when the program was
// continued after a stop (terminal_signals.h).
int wait_readable(int fd, const sys_deadline& deadline, bool wake = false) {
  const int wake_fd = wake ? terminal_wake_fd() : -1;
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = sys.poll(watched, wake_fd >= 0 ? 2 : 1, deadline.remaining_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready > 0 && wake_fd >= 0 && (watched[1].revents & POLLIN) != 0 && terminal_take_wake()) {
      return WAIT_CONTINUED;
    }
    if ((watched[0].revents & POLLNVAL) != 0) return -1;
    // A hang-up is read as such by the read that follows.
    return (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 ? 1 : 0;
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
  return wait_readable(fd, sys_deadline::after_seconds(0)) == 1 && read_byte_now(fd, byte) == 1;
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

key_status terminal_next_key(int fd, const sys_deadline& deadline, int* key) {
  for (;;) {
    const int ready = wait_readable(fd, deadline, true);
    if (ready < 0) return key_status::failed;
    if (ready == WAIT_CONTINUED) return key_status::continued;
    if (ready == 0) {
      if (!deadline.expired()) continue;  // poll may wake early; look at the clock again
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
