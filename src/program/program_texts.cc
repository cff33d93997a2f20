/*
 * Answers the option parser's numbered text requests, mostly with string literals fixed at compile
 * time. Two usage texts contain the program name, so they are formatted on the heap at their first
 * request and cached in file-level pointers. Both builders follow the same path: return the cached
 * text, else allocate, format and store it. Callers get borrowed pointers and must not free them.
 */
#include "program/program_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/program_name.h"
#include "server/getinfo.h"

#ifndef VEILGATE_BUG_REPORT_URL
#error "VEILGATE_BUG_REPORT_URL must name the issue tracker (a CMake cache setting)"
#endif

namespace {

// Room for the format around the name, with some to spare.
constexpr std::size_t USAGE_LINE_EXTRA = 50;
// The fixed text of the three help lines takes 73 characters plus the NUL; recount when adding a
// line.
constexpr std::size_t HELP_USAGE_EXTRA = 100;

char* usage_line = nullptr;

const char* build_usage_line() {
  if (usage_line != nullptr) return usage_line;
  const std::size_t size = std::strlen(program_name) + USAGE_LINE_EXTRA;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) return nullptr;
  // Cannot be cut short: the fixed part is shorter than USAGE_LINE_EXTRA.
  std::snprintf(buffer, size, "Usage: %s [options] (-h for help)", program_name);
  buffer[size - 1] = '\0';
  usage_line = buffer;
  return usage_line;
}

// Stays null until a text is complete, so a failed allocation is retried at the next request. Once
// set, a later change to program_name no longer shows.
char* help_usage = nullptr;

// The help text's usage lines, one for each way the program runs.
const char* build_help_usage() {
  if (help_usage != nullptr) return help_usage;
  // The name is printed three times, so its length counts three times: a 14-character name gives 3
  // * 14 + 100 = 142 bytes, of which 116 are used.
  const std::size_t size = 3 * std::strlen(program_name) + HELP_USAGE_EXTRA;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) return nullptr;
  // Cannot be cut short: the fixed part is shorter than HELP_USAGE_EXTRA.
  std::snprintf(buffer, size,
                "Usage: %s [OPTION]...\n"
                "  or:  %s --prepare-forward\n"
                "  or:  %s-askpass [QUESTION]\n",
                program_name, program_name, program_name);
  buffer[size - 1] = '\0';
  help_usage = buffer;
  return help_usage;
}

}  // namespace

const char* usage_text_provider(int item) {
  switch (item) {
    case 11:
      return program_name;
    case 12:
      return "veilgate";
    case 13:
      return VEILGATE_VERSION;
    case 14:
      return "Copyright (C) 2026 The veilgate-emacs developers";
    case 19:
      // The literals are joined at compile time, so the macro must expand to a quoted string.
      return "Please report problems at <" VEILGATE_BUG_REPORT_URL ">.\n";
    case 40:
      return build_usage_line();
    case 41:
      return "Ask for a passphrase, a PIN or a confirmation in your Emacs, for the key or\n"
             "password agent that started the program: it answers the agent's Lunket\n"
             "requests on standard input and output, and Emacs asks each question.\n"
             "\n"
             "With --prepare-forward, make the socket's place ready on the remote end of\n"
             "a forward over ssh, and print its path. Started as veilgate-emacs-askpass,\n"
             "ask the one QUESTION (for ssh, git or sudo) and print the answer on\n"
             "standard output.";
    case 43:
      return build_help_usage();
    case 42:
      return "1";
    default:
      return nullptr;
  }
}
