#include "emacs/touch_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>

void emacs_bump_touch_file(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  struct stat status {};
  if (stat(path, &status) != 0) return;
  // Setting "now" within the second the file already shows would not move it.
  std::time_t now = std::time(nullptr);
  while (now == status.st_mtime) {
    sleep(1);
    now = std::time(nullptr);
  }
  (void)utime(path, nullptr);
}
