#include "sys/syscalls.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// Both are constant-initialised from the same list, so no code runs at start-up.
#define REAL_SYSCALLS \
  { ::read, ::write, ::send, ::recv, ::select }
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

int sys_write_all(int fd, const void* buf, size_t count) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    const ssize_t put = sys.write(fd, p, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    p += put;
    count -= static_cast<size_t>(put);
  }
  return 0;
}

int sys_send_all(int fd, const void* buf, size_t count, int flags) {
  const char* p = static_cast<const char*>(buf);
  while (count > 0) {
    const ssize_t put = sys.send(fd, p, count, flags);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return EIO;
    p += put;
    count -= static_cast<size_t>(put);
  }
  return 0;
}
