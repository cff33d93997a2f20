// What an askpass question asks, and who asks it: the request record filled
// from the program's one argument, SSH_ASKPASS_PROMPT and the parent process.
//
// Contract
//   - askpass_kind_from() maps SSH_ASKPASS_PROMPT: NULL or "" is a
//     passphrase, "confirm" a yes/no question, "none" a message with one
//     button; any other value is a passphrase as well. Git and sudo set
//     nothing.
//   - askpass_set_question() splits the question text: trailing line feeds
//     are dropped, the last line is the prompt and the lines before it (if
//     any) the description. A confirmation or message has no prompt line to
//     show, so its whole text is the description. A missing text (NULL) is
//     "Passphrase:". Returns 0 or error_from_errno() when a copy fails.
//   - askpass_set_caller() describes the parent process through the owner
//     fields, so that the dialog title names it the way the caller title
//     does: its command line only when it runs under this user.
//   - askpass_note_terminal() sets `ttyname` to "/dev/tty" when the process
//     has a controlling terminal, and leaves it alone otherwise.
//
// Not done here: the question is not asked (askpass_dialog.h), and nothing
// is checked about the text beyond its line structure.
#pragma once

#include "dialog/request.h"
#include "error/error_value.h"

enum class askpass_kind {
  passphrase,
  confirmation,
  message,
};

inline constexpr char ASKPASS_DEFAULT_PROMPT[] = "Passphrase:";
inline constexpr char ASKPASS_TERMINAL[] = "/dev/tty";

askpass_kind askpass_kind_from(const char* prompt_variable);

error_value askpass_set_question(prompt_request* request, const char* text, askpass_kind kind);

error_value askpass_set_caller(prompt_request* request);

void askpass_note_terminal(prompt_request* request);
