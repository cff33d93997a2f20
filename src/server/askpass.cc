#include "server/askpass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emacs/emacs_connection.h"
#include "server/askpass_dialog.h"
#include "server/askpass_question.h"
#include "server/command_line.h"
#include "server/dialog_route.h"
#include "server/program_name.h"
#include "server/request.h"
#include "server/startup.h"
#include "terminal/terminal_device.h"

bool askpass_name_chosen(const char* argv0) {
  if (argv0 == nullptr) return false;
  const char* slash = std::strrchr(argv0, '/');
  const char* base = slash != nullptr ? slash + 1 : argv0;
  return std::strcmp(base, ASKPASS_PROGRAM_NAME) == 0;
}

int askpass_main(int argc, char** argv) {
  startup_init("veilgate-emacs");
  // The defaults and whatever configuration the command-line step reads,
  // but no options: the argument is the question, not an option.
  char* name_only[] = {argv[0], nullptr};
  parse_command_line(1, name_only);

  prompt_request* request = &current_request;
  const askpass_kind kind = askpass_kind_from(std::getenv("SSH_ASKPASS_PROMPT"));
  error_value failed = askpass_set_question(request, argc > 1 ? argv[1] : nullptr, kind);
  if (failed == 0) failed = askpass_set_caller(request);
  if (failed != 0) {
    std::fprintf(stderr, "%s: %s\n", program_name, error_text(failed));
    return 1;
  }
  askpass_note_terminal(request);
  terminal_unnamed_reason = "the program has no controlling terminal";

  // With the terminal fallback the dialog route makes the connection and
  // asks on the terminal when Emacs cannot be had; without it, no Emacs
  // means no question.
  if (dialog_fallback_mode != dialog_fallback::terminal &&
      emacs_connect(current_request.timeout) == 0) {
    return 1;
  }
  return askpass_ask(request, kind);
}
