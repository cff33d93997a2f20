// The one way out for everything the parser prints by itself: the standard
// streams, or the program's output sink when one is installed.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argparse/argparse.h"
#include "argparse/help_output.h"

namespace {

output_sink installed_sink = nullptr;
// The error of the first flush of stdout that failed, for emit_exit().
int stdout_error = 0;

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
    std::FILE* file = to_stderr != 0 ? stderr : stdout;
    if (std::fflush(file) != 0 && file == stdout && stdout_error == 0) stdout_error = errno;
  }
}

void emit_exit(int status) {
  if (installed_sink != nullptr) {
    installed_sink(1, nullptr);
    std::exit(status);
  }
  // A help or version text that did not reach its reader is a failure, as
  // for any program whose output is its result (`--help >/dev/full`).
  emit_flush(0);
  if (std::ferror(stdout) != 0) {
    const int error = stdout_error != 0 ? stdout_error : EIO;
    const char* name = usage_text(11);
    std::fprintf(stderr, "%s: write error: %s\n", name != nullptr ? name : "",
                 std::strerror(error));
    std::exit(1);
  }
  std::exit(status);
}
