/*
 * Answers GETINFO by comparing the whole argument with four known words and sending one data
 * answer built from the process or from `current_request`. For "ttyinfo" the two helpers turn
 * unset or unreadable values into placeholder words, so the line can be built without a terminal.
 */
#include "server/getinfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/request.h"
#include "lunket/lunket.h"
#include "route/prompt_hook.h"

namespace {

// The mode word of the terminal device: "-" when none is named, "?" when its
// status cannot be read.
char tty_mode_word[40];

// The result is either a literal or the shared static buffer, which the next successful call
// overwrites.
const char* terminal_mode_word(const char* ttyname) {
  if (ttyname == nullptr || *ttyname == '\0') return "-";
  struct stat status;
  if (stat(ttyname, &status) != 0) return "?";
  // The mode is octal and includes the file type bits: a character device with permissions 0620,
  // owner 1000 and group 5 gives "20620/1000/5".
  std::snprintf(tty_mode_word, sizeof tty_mode_word, "%lo/%lu/%lu",
                static_cast<unsigned long>(status.st_mode),
                static_cast<unsigned long>(status.st_uid),
                static_cast<unsigned long>(status.st_gid));
  return tty_mode_word;
}

// Only a null pointer becomes "-"; an empty text is printed as it is.
const char* or_dash(const char* text) {
  return text != nullptr ? text : "-";
}

}  // namespace

error_value cmd_getinfo(lunket_context* ctx, char* line) {
  char answer[150];
  if (std::strcmp(line, "version") == 0) {
    // Sent straight from the constant, so the size of `answer` does not limit it.
    return lunket_send_data(ctx, VEILGATE_VERSION, std::strlen(VEILGATE_VERSION));
  }
  if (std::strcmp(line, "pid") == 0) {
    std::snprintf(answer, sizeof answer, "%lu", static_cast<unsigned long>(getpid()));
  } else if (std::strcmp(line, "flavor") == 0) {
    std::snprintf(answer, sizeof answer, "%s", program_flavour());
  } else if (std::strcmp(line, "ttyinfo") == 0) {
    const prompt_request& request = current_request;
    std::snprintf(answer, sizeof answer, "%s %s %s %s %lu/%lu %d", or_dash(request.ttyname),
                  or_dash(request.ttytype), or_dash(request.display),
                  terminal_mode_word(request.ttyname), 0UL, 0UL, emacs_prompt_state());
  } else {
    return make_error(ERR_PARAMETER);
  }
  return lunket_send_data(ctx, answer, std::strlen(answer));
}
