// How a fuzz target reports a broken property: a message, then abort() so
// that libFuzzer keeps the input. The message also goes to the sanitizer's
// report stream, which survives -close_fd_mask=2 (used to silence the
// program's own messages on stderr).
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_fail(const char* target, const char* what) {
  char summary[256];
  std::snprintf(summary, sizeof summary, "%s: %s", target, what);
  std::fprintf(stderr, "%s\n", summary);
  __sanitizer_report_error_summary(summary);
  std::abort();
}
