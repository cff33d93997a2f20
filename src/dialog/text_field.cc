/*
 * Replaces or empties heap-owned text fields.
 */
#include <cstdlib>
#include <cstring>

#include "dialog/request.h"

error_value text_set(char** field, const char* value) {
  char* copy = nullptr;
  if (value != nullptr) {
    copy = strdup(value);
    if (copy == nullptr) return error_from_errno();
  }
  // Freed only after copying, so `value` may point into the old text.
  std::free(*field);
  *field = copy;
  return 0;
}

void text_clear(char** field) {
  std::free(*field);
  *field = nullptr;
}
