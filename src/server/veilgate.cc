// veilgate-emacs: asks the user for a secret or a confirmation on behalf of
// the program that started it, through the user's Emacs.
//
// The caller talks the Lunket protocol on stdin/stdout; every dialog is
// forwarded to Emacs over its per-user socket. The main sequence:
//   1. startup_init      name, error library, secure pool, allocator hooks
//   2. parse_command_line  defaults of the request record, the configuration
//                        file, then the options
//   3. emacs_connect     no Emacs, no serving: exit status 1 with the reason
//                        on stderr (with fallback terminal, dialogs go to the
//                        terminal instead); the greeting is awaited as long
//                        as the request time-out (60 s unless --timeout
//                        says), and the connection serves the first dialog
//   4. serve_stdio       until the caller leaves: exit status 0
// Started as veilgate-emacs-askpass, it is an askpass helper instead
// (server/askpass.h); with --prepare-forward, it readies the remote end of
// a forward over ssh (forward/prepare_forward.h).
#include <cstdio>

#include "emacs/emacs_connection.h"
#include "emacs/stack_wipe.h"
#include "forward/prepare_forward.h"
#include "server/askpass.h"
#include "server/command_line.h"
#include "server/dialog_route.h"
#include "server/program_name.h"
#include "server/request.h"
#include "server/request_server.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  if (argc > 0 && askpass_name_chosen(argv[0])) return askpass_main(argc, argv);
  startup_init("veilgate-emacs");
  if (prepare_forward_chosen(argc, argv)) return prepare_forward_main(argc);
  parse_command_line(argc, argv);
  if (emacs_connect(current_request.timeout) == 0) {
    if (dialog_fallback_mode != dialog_fallback::terminal) return 1;
    route_note_emacs_missing();
    std::fprintf(stderr, "%s: Emacs cannot be reached; asking on the terminal\n", program_name);
  }
  const int status = serve_stdio() == 0 ? 0 : 1;
  wipe_stack_below();
  return status;
}
