/*
 * Derives the default configuration path from the environment, and separately opens a path and
 * passes it to a callback as a stream. The type check is made on the open descriptor, not on the
 * path, so the file examined is the file read. The stream is closed as soon as the callback
 * returns, so the callback must neither close nor keep it.
 */
#include "program/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/reason.h"

namespace {

constexpr char CONFIG_NAME[] = "/veilgate-emacs/config";
constexpr char HOME_CONFIG_DIR[] = "/.config";

char* joined(const char* first, const char* second, const char* third) {
  const std::size_t size = std::strlen(first) + std::strlen(second) + std::strlen(third) + 1;
  char* path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) return nullptr;
  std::snprintf(path, size, "%s%s%s", first, second, third);
  return path;
}

}  // namespace

char* default_config_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') {
    return joined(config_home, "", CONFIG_NAME);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return nullptr;
  return joined(home, HOME_CONFIG_DIR, CONFIG_NAME);
}

void read_config_file(const char* path, bool named, config_reader read) {
  // Without O_NONBLOCK a FIFO would hold the program before it serves.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Only ENOENT is silent: a default file that exists but denies access is still reported.
    if (errno == ENOENT && !named) return;
    reason_tell("%s: %s: %s\n", program_name, path, std::strerror(errno));
    return;
  }
  // Only a regular file ends: a device or a FIFO might never.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    reason_tell("%s: %s: not a regular file\n", program_name, path);
    close(fd);
    return;
  }
  // Once this succeeds the stream owns the descriptor and fclose() closes both; the failure paths
  // before that close it themselves, after errno has been used.
  std::FILE* file = fdopen(fd, "r");
  if (file == nullptr) {
    reason_tell("%s: %s: %s\n", program_name, path, std::strerror(errno));
    close(fd);
    return;
  }
  read(file, path);
  std::fclose(file);
}
