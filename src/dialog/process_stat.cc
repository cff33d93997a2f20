#include "dialog/process_stat.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t PROC_PATH_SIZE = 32;
constexpr std::size_t STATUS_READ_MAX = 399;

// Reads up to `max` bytes of /proc/<pid>/<file> into `work`, which holds
// `max` + 1 bytes, and adds a NUL. Returns the count, or 0 when the file
// gave nothing usable. A read error counts only when the read fell short.
std::size_t read_proc_file(pid_t pid, const char* file, char* work, std::size_t max) {
  char path[PROC_PATH_SIZE];
  std::snprintf(path, sizeof path, "/proc/%ld/%s", static_cast<long>(pid), file);
  std::FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) return 0;
  std::size_t got = std::fread(work, 1, max, stream);
  if (got < max && std::ferror(stream) != 0) got = 0;
  std::fclose(stream);
  work[got] = '\0';
  return got;
}

}  // namespace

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

char* process_status_name(pid_t pid, int uid) {
  char work[STATUS_READ_MAX + 1];
  if (read_proc_file(pid, "status", work, STATUS_READ_MAX) == 0) return nullptr;
  constexpr char NAME_TAG[] = "Name:\t";
  if (std::strncmp(work, NAME_TAG, sizeof NAME_TAG - 1) != 0) return nullptr;
  char* name = work + sizeof NAME_TAG - 1;
  char* newline = std::strchr(name, '\n');
  if (newline == nullptr) return nullptr;  // nothing after the name, so no Uid line
  *newline = '\0';
  // Searching from the newline's successor means a "Uid:" line must follow
  // some other line, as it does in every status file.
  constexpr char UID_TAG[] = "\nUid:\t";
  const char* uid_line = std::strstr(newline + 1, UID_TAG);
  if (uid_line == nullptr || std::atoi(uid_line + sizeof UID_TAG - 1) != uid) return nullptr;
  return strdup(name);
}

char* process_command_line(pid_t pid, std::size_t max) {
  char* work = static_cast<char*>(std::malloc(max + 1));
  if (work == nullptr) return nullptr;
  const std::size_t got = read_proc_file(pid, "cmdline", work, max);
  if (got == 0) {
    std::free(work);
    return nullptr;
  }
  for (std::size_t i = 0; i + 1 < got; ++i) {
    if (work[i] == '\0') work[i] = ' ';
  }
  return work;
}
