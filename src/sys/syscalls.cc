#include "sys/syscalls.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

// Both are constant-initialised from the same list, so no code runs at start-up.
#define REAL_SYSCALLS \
  { ::read, ::write, ::send, ::recv, ::poll, ::utimensat, ::nanosleep }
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
    if (taken == 0) return errno = EIO;
    p += taken;
    count -= static_cast<size_t>(taken);
  }
  return 0;
}

}  // namespace

error_value sys_write_all(int fd, const void* buf, size_t count) {
  if (transfer_all(buf, count, [fd](const char* p, size_t n) { return sys.write(fd, p, n); }) == 0)
    return 0;
  return error_from_errno();
}

namespace {

// What the watched descriptor says: its end, or nothing to act on (then it
// may have stopped the watch).
bool watch_shows_end(sys_end_watch* watch, short revents) {
  if ((revents & POLLNVAL) != 0 || (revents & POLLIN) != 0) {
    watch->fd = -1;
    return false;
  }
  return (revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

sys_event sys_wait_for(int fd, short events, const sys_deadline& deadline, sys_end_watch* watch) {
  for (;;) {
    const bool watching = watch != nullptr && watch->fd >= 0;
    pollfd watched[2] = {{fd, events, 0}, {watching ? watch->fd : -1, POLLIN, 0}};
    const int ready = sys.poll(watched, watching ? 2 : 1, deadline.remaining_ms());
    if (ready > 0) {
      if ((watched[0].revents & POLLNVAL) != 0) {
        errno = EBADF;
        return sys_event::failed;
      }
      // What has come already is taken first: an answer that is there
      // counts, even when the caller has gone since.
      if (watched[0].revents != 0) return sys_event::ready;
      if (watching && watch_shows_end(watch, watched[1].revents)) return sys_event::end_seen;
      continue;  // only the watch spoke, and it stopped
    }
    if (ready == 0) return sys_event::timed_out;
    if (errno != EINTR) return sys_event::failed;
  }
}

sys_event sys_send_until(int fd, const void* buf, size_t count, int flags,
                         const sys_deadline& deadline, sys_end_watch* watch, size_t* sent) {
  const char* p = static_cast<const char*>(buf);
  *sent = 0;
  while (*sent < count) {
    const ssize_t taken = sys.send(fd, p + *sent, count - *sent, flags | MSG_DONTWAIT);
    if (taken > 0) {
      *sent += static_cast<size_t>(taken);
      continue;
    }
    if (taken == 0) {
      errno = EIO;
      return sys_event::failed;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return sys_event::failed;
    const sys_event waited = sys_wait_for(fd, POLLOUT, deadline, watch);
    if (waited != sys_event::ready) return waited;
  }
  return sys_event::ready;
}
