#include "dialog/process_stat.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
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
  const int read_errno = errno;
  close(fd);
  // A process that ends between open() and read() reads with ESRCH.
  if (got < 0) {
    errno = read_errno;
    return nullptr;
  }
  line[got] = '\0';
  const char* close_paren = std::strrchr(line, ')');
  if (close_paren == nullptr || close_paren[1] != ' ') {
    errno = EINVAL;
    return nullptr;
  }
  return close_paren + 2;
}

bool process_table_readable() {
  char line[PROCESS_STAT_SIZE];
  return process_stat_fields(0, line) != nullptr;
}

dev_t process_terminal_device(unsigned long tty_nr) {
  const auto major_number = static_cast<unsigned>((tty_nr >> 8) & 0xFFFU);
  const auto minor_number = static_cast<unsigned>((tty_nr & 0xFFU) | ((tty_nr >> 12) & 0xFFF00U));
  return makedev(major_number, minor_number);
}

bool process_status_of(pid_t pid, process_status* out) {
  char line[PROCESS_STAT_SIZE];
  const char* fields = process_stat_fields(pid, line);
  if (fields == nullptr) return false;
  // "state ppid pgrp session tty_nr tpgid ..."
  char state = 0;
  long parent = 0;
  long group = 0;
  long session = 0;
  unsigned long tty_nr = 0;
  long foreground = 0;
  if (std::sscanf(fields, "%c %ld %ld %ld %lu %ld", &state, &parent, &group, &session, &tty_nr,
                  &foreground) != 6) {
    errno = EINVAL;
    return false;
  }
  out->state = state;
  out->group = static_cast<pid_t>(group);
  out->terminal = tty_nr == 0 ? 0 : process_terminal_device(tty_nr);
  out->foreground = static_cast<pid_t>(foreground);
  return true;
}

bool process_command_name(pid_t pid, char* name, std::size_t size) {
  name[0] = '\0';
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got;
  do {
    got = read(fd, name, size - 1);
  } while (got < 0 && errno == EINTR);
  close(fd);
  std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
  while (length > 0 && name[length - 1] == '\n') --length;
  name[length] = '\0';
  return got > 0;
}
