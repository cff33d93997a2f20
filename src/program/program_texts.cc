/*
 * Answers text lookups by item number, with string literals except for the program name and the
 * usage line, which is put together at run time because it contains that name. Callers must not
 * free what they get.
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

char* usage_line = nullptr;

const char* build_usage_line() {
  // The name is read only while the line is being built; a later change to program_name would not
  // show here.
  if (usage_line != nullptr) return usage_line;
  // For a 14-character name this gives 64 bytes; the fixed text takes 31, so 46 are used with the
  // NUL.
  const std::size_t size = std::strlen(program_name) + USAGE_LINE_EXTRA;
  char* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) return nullptr;
  // Cannot be cut short: the fixed part is shorter than USAGE_LINE_EXTRA.
  std::snprintf(buffer, size, "Usage: %s [options] (-h for help)", program_name);
  buffer[size - 1] = '\0';
  usage_line = buffer;
  return usage_line;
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
      return "Please report problems at <" VEILGATE_BUG_REPORT_URL ">.\n";
    case 40:
      return build_usage_line();
    case 41:
      return "Ask securely for a secret and print it to stdout.";
    case 42:
      return "1";
    default:
      return nullptr;
  }
}
