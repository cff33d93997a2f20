#include "route/emacs_terminals.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>

#include "dialog/process_stat.h"

namespace {

// The tty_nr field of /proc/<pid>/stat (pid 0: this process) as a device
// number; 0 for none.
dev_t controlling_terminal(pid_t pid) {
  char line[PROCESS_STAT_SIZE];
  const char* fields = process_stat_fields(pid, line);
  if (fields == nullptr) return 0;
  // "state ppid pgrp session tty_nr ..."
  char state = 0;
  long ppid = 0;
  long pgrp = 0;
  long session = 0;
  unsigned long tty_nr = 0;
  if (std::sscanf(fields, "%c %ld %ld %ld %lu", &state, &ppid, &pgrp, &session, &tty_nr) != 5 ||
      tty_nr == 0) {
    return 0;
  }
  // The kernel's encoding: minor in bits 0-7 and 20-31, major in 8-19.
  const auto major_number = static_cast<unsigned>((tty_nr >> 8) & 0xFFFU);
  const auto minor_number = static_cast<unsigned>((tty_nr & 0xFFU) | ((tty_nr >> 12) & 0xFFF00U));
  return makedev(major_number, minor_number);
}

// The device `path` names; 0 when it names no character device.
dev_t terminal_device_number(const char* path) {
  struct stat status {};
  if (path == nullptr || stat(path, &status) != 0 || !S_ISCHR(status.st_mode)) return 0;
  // /dev/tty is whichever terminal controls the process that opens it.
  if (status.st_rdev == makedev(5, 0)) return controlling_terminal(0);
  return status.st_rdev;
}

bool has_descriptor_on(pid_t pid, dev_t device) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%ld/fd", static_cast<long>(pid));
  DIR* descriptors = opendir(path);
  if (descriptors == nullptr) return false;
  bool found = false;
  while (!found) {
    const dirent* entry = readdir(descriptors);
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    struct stat status {};
    // stat() follows the link to the open file itself.
    if (fstatat(dirfd(descriptors), entry->d_name, &status, 0) == 0 && S_ISCHR(status.st_mode) &&
        status.st_rdev == device) {
      found = true;
    }
  }
  closedir(descriptors);
  return found;
}

}  // namespace

bool process_has_terminal(pid_t pid, const char* path) {
  if (pid <= 0) return false;
  const dev_t device = terminal_device_number(path);
  if (device == 0) return false;
  return controlling_terminal(pid) == device || has_descriptor_on(pid, device);
}
