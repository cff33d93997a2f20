#include "dialog/owner_process.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "dialog/process_stat.h"

bool owner_on_this_host(const prompt_request* request) {
  if (request->owner_host == nullptr) return false;
  utsname names{};
  return uname(&names) == 0 && std::strcmp(names.nodename, request->owner_host) == 0;
}

owner_state owner_process_state(const prompt_request* request) {
  if (request->owner_pid <= 0 || !owner_on_this_host(request)) return owner_state::runs;
  char line[PROCESS_STAT_SIZE];
  const char* fields = process_stat_fields(request->owner_pid, line);
  if (fields == nullptr) {
    const bool absent = errno == ENOENT || errno == ESRCH;
    // Without a process table every process looks absent.
    return absent && process_table_readable() ? owner_state::ended : owner_state::unknown;
  }
  return fields[0] == 'Z' || fields[0] == 'X' ? owner_state::ended : owner_state::runs;
}
