// veilgate-emacs: asks the user for a secret or a confirmation on behalf of
// the program that started it, through the user's Emacs.
//
// The caller talks the Lunket protocol on stdin/stdout; every dialog is
// forwarded to Emacs over its per-user socket. The main sequence:
//   1. startup_init      name, error library, secure pool, allocator hooks
//   2. parse_command_line  defaults of the request record, the configuration
//                        file, then the options
//   3. route_start       no Emacs, no serving: exit status 1 with the reason
//                        on stderr (with fallback terminal, dialogs go to the
//                        terminal instead); the greeting is awaited as long
//                        as the request time-out (60 s unless --timeout
//                        says), and the connection serves the first dialog
//   4. serve_stdio       until the caller leaves: exit status 0
// Started as veilgate-emacs-askpass, it is an askpass helper instead
// (askpass/askpass.h): the same first two steps, without options. With
// --prepare-forward, it readies the remote end of a forward over ssh
// (forward/prepare_forward.h).
#include <cstdio>

#include "askpass/askpass.h"
#include "dialog/failure_note.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/request.h"
#include "forward/prepare_forward.h"
#include "program/command_line.h"
#include "program/startup.h"
#include "route/dialog_route.h"
#include "secmem/stack_wipe.h"
#include "server/request_server.h"

int main(int argc, char** argv) {
  const bool askpass = argc > 0 && askpass_name_chosen(argv[0]);
  startup_init("veilgate-emacs");
  if (!askpass && prepare_forward_chosen(argc, argv)) return prepare_forward_main(argc);
  if (askpass) {
    // The defaults and whatever configuration the command-line step reads,
    // but no options: the argument is the question, not an option.
    char* name_only[] = {argv[0], nullptr};
    parse_command_line(1, name_only);
    return askpass_main(argc, argv);
  }
  parse_command_line(argc, argv);
  switch (route_start(current_request.timeout, true)) {
    case route_start_result::emacs_ready:
      break;
    case route_start_result::fallback:
      reason_tell("%s: Emacs cannot be reached; asking on the terminal\n", program_name);
      break;
    case route_start_result::unreachable:
      // No caller is served: what it keeps of the reasons is this.
      failure_note_startup(&current_request);
      reason_send_waiting(1);
      return 1;
  }
  const int status = serve_stdio() == 0 ? 0 : 1;
  wipe_stack_below();
  return status;
}
