// veilgate-emacs: asks the user for a secret or a confirmation on behalf of
// the program that started it, through the user's Emacs.
//
// The caller talks the Lunket protocol on stdin/stdout; every dialog is
// forwarded to Emacs over its per-user socket. The main sequence:
//   1. startup_init      name, error library, secure pool, allocator hooks
//   2. parse_command_line  defaults of the request record, the configuration
//                        file, then the options
//   3. emacs_connect     no Emacs, no serving: exit status 1 (with fallback
//                        terminal, dialogs go to the terminal instead)
//   4. serve_stdio       until the caller leaves: exit status 0
#include <cstdio>

#include "emacs/emacs_connection.h"
#include "server/command_line.h"
#include "server/dialog_route.h"
#include "server/program_name.h"
#include "server/request_server.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  startup_init("veilgate-emacs");
  parse_command_line(argc, argv);
  if (emacs_connect() == 0) {
    if (dialog_fallback_mode != dialog_fallback::terminal) return 1;
    std::fprintf(stderr, "%s: Emacs cannot be reached; asking on the terminal\n", program_name);
  }
  return serve_stdio() == 0 ? 0 : 1;
}
