// The preparing mode: the path, its directory and what an earlier forward left there.
#include "forward/prepare_forward.h"

#include <sys/un.h>

#include <cstdio>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "emacs/emacs_connection.h"
#include "forward/forward_checks.h"

// Clears a socket path for a forward and prints it. The first argument selects the mode; the path
// comes from emacs_socket_address, its directory is readied before the path itself is examined,
// and only when both succeed is the path printed.
bool prepare_forward_chosen(int argc, char** argv) {
  return argc > 1 && std::strcmp(argv[1], PREPARE_FORWARD_OPTION) == 0;
}

int prepare_forward_main(int argc) {
  if (argc != 2) {
    reason_tell("%s: %s takes no other arguments\n", program_name, PREPARE_FORWARD_OPTION);
    return 1;
  }
  sockaddr_un address;
  if (emacs_socket_address(&address) != 0) return 1;
  const char* const path = address.sun_path;

  char dir[sizeof address.sun_path];
  std::memcpy(dir, path, sizeof dir);
  // Cuts the copy at its last slash, so "/a/b/sock" becomes "/a/b"; `path` still points at the
  // uncut original.
  char* const slash = std::strrchr(dir, '/');
  if (slash != nullptr) *slash = '\0';

  if (forward_directory_ready(dir) == 0 || forward_socket_cleared(path) == 0) return 1;
  // Output to a pipe or file is buffered, so a write error may show only at the flush.
  if (std::printf("%s\n", path) < 0 || std::fflush(stdout) != 0) {
    reason_tell_errno("stdout");
    return 1;
  }
  return 0;
}
