#include "sys/syscalls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Both are constant-initialised from the same list, so no code runs at start-up.
#define REAL_SYSCALLS \
  { ::read, ::write, ::send, ::recv, ::poll }
const syscall_table sys_real = REAL_SYSCALLS;
syscall_table sys = REAL_SYSCALLS;
#undef REAL_SYSCALLS

ssize_t sys_read_retry(int fd, void* buf, size_t count) {
  ssize_t got;
  do {
    got = sys.read(fd, buf, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

namespace {

// Hands `count` bytes to `put` until all are taken; EINTR is retried.
template <typename Put>
int transfer_all(const void* buf, size_t count, Put put) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    const ssize_t taken = put(p, count);
    if (taken < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (taken == 0) return EIO;
    p += taken;
    count -= static_cast<size_t>(taken);
  }
  return 0;
}

}  // namespace

int sys_write_all(int fd, const void* buf, size_t count) {
  return transfer_all(buf, count, [fd](const char* p, size_t n) { return sys.write(fd, p, n); });
}

int sys_send_all(int fd, const void* buf, size_t count, int flags) {
  return transfer_all(buf, count,
                      [fd, flags](const char* p, size_t n) { return sys.send(fd, p, n, flags); });
}

sys_wait sys_wait_readable(int fd, const sys_deadline& deadline) {
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int ready = sys.poll(&watched, 1, deadline.remaining_ms());
    if (ready > 0) {
      if ((watched.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return sys_wait::failed;
      }
      return sys_wait::readable;
    }
    // The time is rounded up for poll(), which does not end a wait early.
    if (ready == 0) return sys_wait::timed_out;
    if (errno != EINTR) return sys_wait::failed;
  }
}
