// The dialog title: the caller's title, or who is asking.
//
// "[pid] <unknown host>" without a host, "[pid]@host" for another host or
// when the process cannot be identified, and "[pid]@host (command line)"
// when the process runs here under the user id the caller gave (our own
// real user id when the caller gave none). The process
// files are read only to describe; any trouble with them only makes the
// text shorter.
#include "dialog/caller_title.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/owner_process.h"
#include "dialog/program_name.h"

namespace {

constexpr std::size_t TITLE_WORK_SIZE = 400;
constexpr std::size_t TITLE_STATUS_MAX = 399;
constexpr std::size_t TITLE_CMDLINE_MAX = 199;
constexpr std::size_t TITLE_TEXT_SIZE = 200;

// Reads up to `max` bytes of /proc/<pid>/<file> into `work` and adds a NUL.
// Returns the count, or 0 when the file gave nothing usable. A read error
// counts only when the read fell short.
std::size_t read_proc_file(unsigned long pid, const char* file, char* work, std::size_t max) {
  std::snprintf(work, TITLE_WORK_SIZE, "/proc/%lu/%s", pid, file);
  std::FILE* stream = std::fopen(work, "rb");
  if (stream == nullptr) return 0;
  std::size_t got = std::fread(work, 1, max, stream);
  if (got < max && std::ferror(stream) != 0) got = 0;
  std::fclose(stream);
  work[got] = '\0';
  return got;
}

// The process name from the status file, as a malloc() copy, when the file
// shows the user id `uid`; NULL otherwise.
char* process_name(unsigned long pid, int uid, char* work) {
  if (read_proc_file(pid, "status", work, TITLE_STATUS_MAX) == 0) return nullptr;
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

// The command line with its arguments joined by blanks, as a malloc()
// copy, or NULL when there is none.
char* command_line(unsigned long pid, char* work) {
  const std::size_t got = read_proc_file(pid, "cmdline", work, TITLE_CMDLINE_MAX);
  if (got == 0) return nullptr;
  for (std::size_t i = 0; i + 1 < got; ++i) {
    if (work[i] == '\0') work[i] = ' ';
  }
  return strdup(work);
}

}  // namespace

char* caller_title(const prompt_request* request) {
  if (request->title != nullptr) return strdup(request->title);
  if (request->owner_pid == 0) return strdup(program_name);

  char work[TITLE_WORK_SIZE];
  const auto pid = static_cast<unsigned long>(request->owner_pid);
  const char* host = request->owner_host;
  if (host == nullptr) {
    std::snprintf(work, TITLE_TEXT_SIZE, "[%lu] <unknown host>", pid);
    return strdup(work);
  }

  char* name = nullptr;
  char* command = nullptr;
  if (owner_on_this_host(request)) {
    // The agent in common use names no user: then the process is shown
    // only when it runs under our own real user id.
    const int uid = request->owner_uid >= 0 ? request->owner_uid : static_cast<int>(getuid());
    name = process_name(pid, uid, work);
    if (name != nullptr) command = command_line(pid, work);
  }
  if (name == nullptr) {
    std::snprintf(work, TITLE_TEXT_SIZE, "[%lu]@%s", pid, host);
  } else {
    std::snprintf(work, TITLE_TEXT_SIZE, "[%lu]@%s (%s)", pid, host,
                  command != nullptr ? command : name);
  }
  std::free(name);
  std::free(command);
  return strdup(work);
}
