/*
 * Fetches a process's status line and returns a pointer into the caller's buffer, so the result is
 * valid only as long as that buffer.
 */
#include "dialog/process_stat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char* process_stat_fields(pid_t pid, char* line) {
  char path[32];
  if (pid == 0) {
    std::snprintf(path, sizeof path, "/proc/self/stat");
  } else {
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  ssize_t got;
  do {
    got = read(fd, line, PROCESS_STAT_SIZE - 1);
  } while (got < 0 && errno == EINTR);
  // Saved because close() may change errno.
  const int read_errno = errno;
  close(fd);
  // A process that ends between open() and read() reads with ESRCH.
  if (got < 0) {
    errno = read_errno;
    return nullptr;
  }
  line[got] = '\0';
  // In "7 (a) b) S 1" the last ")" is the one before " S", so the result is "S 1".
  const char* close_paren = std::strrchr(line, ')');
  if (close_paren == nullptr || close_paren[1] != ' ') {
    errno = EINVAL;
    return nullptr;
  }
  return close_paren + 2;
}
