// Splitting the argument of an OPTION request into key and value, in place.
#include <cstring>

#include "lunket/lunket_context.h"

namespace lunket::internal {

bool option_split(char* arg, char** key, char** value) {
  char* p = arg;
  while (is_blank(*p)) ++p;
  if (p[0] == '-' && p[1] == '-') p += 2;
  char* const key_start = p;
  while (*p != '\0' && *p != '=' && !is_blank(*p)) ++p;
  char* const key_end = p;
  while (is_blank(*p)) ++p;
  if (*p == '=') ++p;
  while (is_blank(*p)) ++p;
  char* const value_start = p;
  char* value_end = value_start + std::strlen(value_start);
  while (value_end > value_start && is_blank(value_end[-1])) --value_end;
  *value_end = '\0';
  // key_end holds a blank, '=' or the final NUL; it lies before the value
  // unless the value is empty, so ending the key cannot cut the value.
  *key_end = '\0';
  *key = key_start;
  *value = value_start;
  return key_end != key_start;
}

}  // namespace lunket::internal
