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
#include "dialog/process_stat.h"
#include "dialog/program_name.h"

namespace {

constexpr std::size_t TITLE_TEXT_SIZE = 200;
constexpr std::size_t TITLE_COMMAND_MAX = 199;

}  // namespace

char* caller_title(const prompt_request* request) {
  if (request->title != nullptr) return strdup(request->title);
  if (request->owner_pid == 0) return strdup(program_name);

  char work[TITLE_TEXT_SIZE];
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
    name = process_status_name(request->owner_pid, uid);
    if (name != nullptr) command = process_command_line(request->owner_pid, TITLE_COMMAND_MAX);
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
