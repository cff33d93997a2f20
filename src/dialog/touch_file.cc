#include "dialog/touch_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "sys/syscalls.h"

namespace {

bool same_stamp(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void bump_touch_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  struct stat before {};
  if (stat(path, &before) != 0) return;
  (void)sys.utimensat(AT_FDCWD, path, nullptr, 0);
  // A stamp that moved, or any stamp with a fraction of a second, says the
  // touch was seen; only a whole-second stamp that stayed where it was
  // needs the next second.
  struct stat after {};
  if (stat(path, &after) != 0 || !same_stamp(before.st_mtim, after.st_mtim) ||
      after.st_mtim.tv_nsec != 0) {
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != after.st_mtim.tv_sec) return;
  const timespec rest{0, 1000000000L - now.tv_nsec};
  (void)sys.nanosleep(&rest, nullptr);
  (void)sys.utimensat(AT_FDCWD, path, nullptr, 0);
}
