// Version check of the error library.
#include "error/error_value.h"

namespace {
constexpr const char* VERSION = "1.0";
}

const char* error_library_check_version(const char* required) {
  if (required == nullptr) return VERSION;
  // Versions are "MAJOR.MINOR"; compare numerically, part by part.
  unsigned req_major = 0, req_minor = 0;
  const char* p = required;
  while (*p >= '0' && *p <= '9') req_major = req_major * 10 + static_cast<unsigned>(*p++ - '0');
  if (*p == '.') ++p;
  while (*p >= '0' && *p <= '9') req_minor = req_minor * 10 + static_cast<unsigned>(*p++ - '0');
  if (req_major > 1 || (req_major == 1 && req_minor > 0)) return nullptr;
  return VERSION;
}
