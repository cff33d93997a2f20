/*
 * Runs one question from start to exit status. The kind is settled first, because it decides how
 * the argument is split into description and prompt. The request record is then filled with
 * question, caller and terminal before the route starts, and the same record goes to
 * askpass_ask(), whose result becomes the status. A failure on the way returns 1 without asking.
 */
#include "askpass/askpass.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "askpass/askpass_dialog.h"
#include "askpass/askpass_question.h"
#include "dialog/failure_note.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/request.h"
#include "route/dialog_route.h"
#include "terminal/terminal_device.h"

bool askpass_name_chosen(const char* argv0) {
  if (argv0 == nullptr) return false;
  const char* slash = std::strrchr(argv0, '/');
  // Without a slash the whole string is compared; a path ending in a slash leaves "" and does not
  // match.
  const char* base = slash != nullptr ? slash + 1 : argv0;
  return std::strcmp(base, ASKPASS_PROGRAM_NAME) == 0;
}

int askpass_main(int argc, char** argv) {
  prompt_request* request = &current_request;
  const askpass_kind kind = askpass_kind_from(std::getenv("SSH_ASKPASS_PROMPT"));
  error_value failed = askpass_set_question(request, argc > 1 ? argv[1] : nullptr, kind);
  // Skipped after a failed question, so the first error is the one reported.
  if (failed == 0) failed = askpass_set_caller(request);
  if (failed != 0) {
    reason_tell("%s: %s\n", program_name, error_text(failed));
    return 1;
  }
  askpass_note_terminal(request);
  terminal_unnamed_reason = "the program has no controlling terminal";

  // With the terminal fallback the route makes the connection when the
  // question is asked; without it, no Emacs means no question.
  if (route_start(request->timeout, false) == route_start_result::unreachable) {
    failure_note_startup(request);
    return 1;
  }
  return askpass_ask(request, kind);
}
