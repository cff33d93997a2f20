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
  process_status status{};
  return process_status_of(pid, &status) ? status.terminal : 0;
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

terminal_holding process_holds_terminal(pid_t pid, const char* path) {
  if (!process_table_readable()) return terminal_holding::unknown;
  if (pid <= 0) return terminal_holding::no;
  const dev_t device = terminal_device_number(path);
  if (device == 0) return terminal_holding::no;
  const bool held = controlling_terminal(pid) == device || has_descriptor_on(pid, device);
  return held ? terminal_holding::yes : terminal_holding::no;
}
