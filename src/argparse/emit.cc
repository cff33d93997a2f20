// The one way out for everything the parser prints by itself: the standard
// streams, or the program's output sink when one is installed.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "argparse/help_output.h"

namespace {

output_sink installed_sink = nullptr;

}  // namespace

void set_output_sink(output_sink sink) {
  installed_sink = sink;
}

std::size_t emit_strings(int to_stderr, const char* text, ...) {
  const int stream = to_stderr != 0 ? 2 : 1;
  std::FILE* file = to_stderr != 0 ? stderr : stdout;
  std::size_t total = 0;
  va_list rest;
  va_start(rest, text);
  for (const char* s = text; s != nullptr; s = va_arg(rest, const char*)) {
    if (installed_sink != nullptr) {
      installed_sink(stream, s);
    } else {
      std::fputs(s, file);
    }
    total += std::strlen(s);
  }
  va_end(rest);
  return total;
}

void emit_flush(int to_stderr) {
  if (installed_sink != nullptr) {
    installed_sink(to_stderr != 0 ? 2 : 1, nullptr);
  } else {
    std::fflush(to_stderr != 0 ? stderr : stdout);
  }
}
