#include "server/percent.h"

namespace {

// Deliberately unchecked: "0"-"9", "A"-"F" and "a"-"f" give 0 to 15, and any
// other character gives whatever this arithmetic gives.
int digit_value(char c) {
  const signed char s = static_cast<signed char>(c);
  if (s <= '9') return s - '0';
  if (s <= 'F') return s - 'A' + 10;
  return s - 'a' + 10;
}

}  // namespace

void percent_unescape(char* dest, const char* source) {
  while (*source != '\0') {
    if (source[0] == '%' && source[1] != '\0' && source[2] != '\0') {
      const int byte = (digit_value(source[1]) << 4) + digit_value(source[2]);
      *dest++ = static_cast<char>(byte & 0xFF);
      source += 3;
    } else {
      *dest++ = *source++;
    }
  }
  *dest = '\0';
}
