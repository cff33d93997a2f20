#include "askpass/askpass_question.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/process_stat.h"
#include "dialog/program_name.h"

namespace {

// A malloc() copy of `length` bytes of `text` in `*field`, replacing what
// was there.
error_value set_part(char** field, const char* text, std::size_t length) {
  char* copy = strndup(text, length);
  if (copy == nullptr) return error_from_errno();
  text_clear(field);
  *field = copy;
  return 0;
}

}  // namespace

askpass_kind askpass_kind_from(const char* prompt_variable) {
  if (prompt_variable == nullptr) return askpass_kind::passphrase;
  if (std::strcmp(prompt_variable, "confirm") == 0) return askpass_kind::confirmation;
  if (std::strcmp(prompt_variable, "none") == 0) return askpass_kind::message;
  return askpass_kind::passphrase;
}

error_value askpass_set_question(prompt_request* request, const char* text, askpass_kind kind) {
  if (text == nullptr) text = ASKPASS_DEFAULT_PROMPT;
  std::size_t end = std::strlen(text);
  while (end > 0 && text[end - 1] == '\n') --end;

  if (kind != askpass_kind::passphrase) return set_part(&request->description, text, end);

  std::size_t last_line = end;
  while (last_line > 0 && text[last_line - 1] != '\n') --last_line;
  if (last_line > 0) {
    const error_value failed = set_part(&request->description, text, last_line - 1);
    if (failed != 0) return failed;
  }
  return set_part(&request->prompt, text + last_line, end - last_line);
}

error_value askpass_set_caller(prompt_request* request) {
  request->owner_pid = static_cast<std::int32_t>(getppid());
  // The advice in messages names the program that asks, not an agent.
  char parent[PROGRAM_STARTER_MAX + 1];
  (void)process_command_name(getppid(), parent, sizeof parent);
  program_set_starter(parent[0] != '\0' ? parent : "the program that asks");
  request->owner_uid = static_cast<std::int32_t>(getuid());
  // Without a host name the title still names the process, only without
  // its command line.
  utsname names{};
  if (uname(&names) != 0) return 0;
  return text_set(&request->owner_host, names.nodename);
}

void askpass_note_terminal(prompt_request* request) {
  const int terminal = open(ASKPASS_TERMINAL, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  close(terminal);
  // Only a hint for a front-end that can ask there; a failed copy leaves
  // it unset, as if there were no terminal.
  (void)text_set(&request->ttyname, ASKPASS_TERMINAL);
}
