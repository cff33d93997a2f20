#include "dialog/failure_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "contract/emacs_contract.h"
#include "dialog/reason.h"
#include "sys/syscalls.h"

namespace {

constexpr std::size_t FIELD_MAX = 400;
// Five bounded fields, their tabs and the LF.
constexpr std::size_t ENTRY_MAX = 5 * FIELD_MAX + 8;
constexpr std::size_t CONTENTS_MAX = FAILURE_RECORD_MAX * ENTRY_MAX;

int refused(const char* path, const char* why, int error_number) {
  reason_tell("failure record not written: %s: %s\n", path, why);
  return error_number;
}

// Makes the directories of `path` behind its first `base` characters, each
// new one with mode 0700. What lies above them must exist already: a
// mistyped setting must not grow a tree somewhere else.
void make_directories(char* path, std::size_t base) {
  for (char* slash = std::strchr(path + base + 1, '/'); slash != nullptr;
       slash = std::strchr(slash + 1, '/')) {
    *slash = '\0';
    (void)mkdir(path, 0700);
    *slash = '/';
  }
  (void)mkdir(path, 0700);
}

// Opens the record's directory after the checks the header names; -1
// after a message otherwise.
int open_record_directory(int* error_number) {
  const char* state_home = std::getenv(STATE_HOME_VARIABLE);
  const char* home = std::getenv("HOME");
  char path[FIELD_MAX * 2];
  int length;
  std::size_t base;
  if (state_home_counts(state_home)) {
    length = std::snprintf(path, sizeof path, "%s/%s", state_home, STATE_DIR_NAME);
    base = static_cast<std::size_t>(std::strrchr(state_home, '/') - state_home);
  } else if (state_home_counts(home)) {
    length =
        std::snprintf(path, sizeof path, "%s/%s/%s", home, STATE_HOME_FALLBACK, STATE_DIR_NAME);
    base = std::strlen(home);
  } else {
    *error_number = refused("-", "neither XDG_STATE_HOME nor HOME is an absolute path", ENOENT);
    return -1;
  }
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
    *error_number = refused(STATE_DIR_NAME, "path too long", ENAMETOOLONG);
    return -1;
  }
  make_directories(path, base);
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int failed = errno;
    // No place for state at all (a home that cannot be written, say): no
    // record, and nothing to say about it on every failure.
    if (failed == ENOENT || failed == EACCES || failed == EROFS) {
      *error_number = failed;
      return -1;
    }
    *error_number = refused(
        path,
        failed == ELOOP || failed == ENOTDIR ? "not a directory (a link?)" : std::strerror(failed),
        failed);
    return -1;
  }
  struct stat status {};
  const char* why = nullptr;
  if (fstat(fd, &status) != 0) {
    why = std::strerror(errno);
  } else if (status.st_uid != geteuid()) {
    why = "owned by another user";
  } else if ((status.st_mode & PRIVATE_FOLDER_FORBIDDEN_BITS) != 0) {
    why = "group or others may enter it";
  }
  if (why != nullptr) {
    close(fd);
    *error_number = refused(path, why, EPERM);
    return -1;
  }
  return fd;
}

// Appends `text` to `out` as one field: cut, tabs and controls as blanks.
void append_field(char* out, std::size_t* used, const char* text, bool last) {
  if (text == nullptr || text[0] == '\0') text = "-";
  for (std::size_t i = 0; text[i] != '\0' && i < FIELD_MAX; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    out[(*used)++] = byte < 0x20 || byte == 0x7F ? ' ' : text[i];
  }
  out[(*used)++] = last ? '\n' : '\t';
}

std::size_t format_entry(char* out, const char* title, const char* reason,
                         const char* socket_path) {
  char when[40] = "-";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
  }
  std::size_t used = 0;
  append_field(out, &used, when, false);
  append_field(out, &used, title, false);
  append_field(out, &used, reason, false);
  append_field(out, &used, socket_path, false);
  append_field(out, &used, std::getenv("TMPDIR"), true);
  return used;
}

// Reads the existing record into `contents` (at most CONTENTS_MAX bytes,
// the end of a longer file). Returns its length, 0 when there is none, or
// -1 after a message when the file is not ours to rewrite.
long read_record(int dir_fd, char* contents) {
  const int fd =
      openat(dir_fd, FAILURE_RECORD_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    refused(FAILURE_RECORD_NAME, errno == ELOOP ? "a symbolic link" : std::strerror(errno), errno);
    return -1;
  }
  struct stat status {};
  const char* why = nullptr;
  if (fstat(fd, &status) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
  } else if (status.st_uid != geteuid()) {
    why = "owned by another user";
  }
  if (why != nullptr) {
    close(fd);
    refused(FAILURE_RECORD_NAME, why, EPERM);
    return -1;
  }
  if (status.st_size > static_cast<off_t>(CONTENTS_MAX)) {
    (void)lseek(fd, status.st_size - static_cast<off_t>(CONTENTS_MAX), SEEK_SET);
  }
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = sys_read_retry(fd, contents + got, CONTENTS_MAX - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return static_cast<long>(got);
}

// The start of the last `keep` lines of contents[0, length); a last line
// without its LF (a cut or foreign file) counts as a line.
std::size_t tail_start(const char* contents, std::size_t length, int keep) {
  if (length == 0) return 0;
  std::size_t end = contents[length - 1] == '\n' ? length - 1 : length;
  int lines = 1;
  for (; end > 0; --end) {
    if (contents[end - 1] != '\n') continue;
    if (lines == keep) return end;
    ++lines;
  }
  return 0;
}

int write_record(int dir_fd, const char* contents, std::size_t length) {
  char temp_name[64];
  std::snprintf(temp_name, sizeof temp_name, ".%s.%ld", FAILURE_RECORD_NAME,
                static_cast<long>(getpid()));
  (void)unlinkat(dir_fd, temp_name, 0);
  const int fd =
      openat(dir_fd, temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return refused(temp_name, std::strerror(errno), errno);
  int failed = fchmod(fd, 0600) != 0 ? errno : 0;
  if (failed == 0 && sys_write_all(fd, contents, length) != 0) failed = errno;
  if (close(fd) != 0 && failed == 0) failed = errno;
  if (failed == 0 && renameat(dir_fd, temp_name, dir_fd, FAILURE_RECORD_NAME) != 0) failed = errno;
  if (failed != 0) {
    (void)unlinkat(dir_fd, temp_name, 0);
    return refused(FAILURE_RECORD_NAME, std::strerror(failed), failed);
  }
  return 0;
}

}  // namespace

error_value failure_record_add(const char* title, const char* reason, const char* socket_path) {
  const int saved_errno = errno;
  int error_number = 0;
  const int dir_fd = open_record_directory(&error_number);
  if (dir_fd < 0) {
    errno = error_number;
    const error_value failed = error_from_errno();
    errno = saved_errno;
    return failed;
  }
  // The old lines and the new one; static, since it is large and holds
  // nothing secret.
  static char contents[CONTENTS_MAX + ENTRY_MAX + 1];
  const long old_length = read_record(dir_fd, contents);
  int result = EPERM;
  if (old_length >= 0) {
    const auto length = static_cast<std::size_t>(old_length);
    std::size_t start = tail_start(contents, length, FAILURE_RECORD_MAX - 1);
    std::size_t kept = length - start;
    std::memmove(contents, contents + start, kept);
    if (kept > 0 && contents[kept - 1] != '\n') contents[kept++] = '\n';
    kept += format_entry(contents + kept, title, reason, socket_path);
    result = write_record(dir_fd, contents, kept);
  }
  close(dir_fd);
  errno = result;
  const error_value failed = error_from_errno();
  errno = saved_errno;
  return failed;
}
