/*
 * Decides whether a dialog's owner has ended by matching the host name, then reading the process's
 * status line.
 */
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

bool owner_process_gone(const prompt_request* request) {
  if (request->owner_pid <= 0 || !owner_on_this_host(request)) return false;
  char line[PROCESS_STAT_SIZE];
  const char* fields = process_stat_fields(request->owner_pid, line);
  // Relies on the errno left by process_stat_fields(); EINVAL or EACCES, for example, counts as
  // still running.
  if (fields == nullptr) return errno == ENOENT || errno == ESRCH;
  return fields[0] == 'Z' || fields[0] == 'X';
}
