/*
 * Decodes in one forward pass whose write position never overtakes the read position, which is
 * what allows decoding in place.
 */
#include "dialog/percent.h"

#include <cstring>

namespace {

// Deliberately unchecked; see percent.h.
unsigned digit_value(unsigned char c) {
  // Bytes below "0" wrap around as unsigned: "%/0" gives -1 * 16 + 0, which the caller's mask
  // turns into 0xF0.
  if (c <= '9') return c - unsigned{'0'};
  if (c <= 'F') return c - unsigned{'A'} + 10u;
  return c - unsigned{'a'} + 10u;
}

}  // namespace

std::size_t percent_unescape(char* dest, const char* source) {
  char* const start = dest;
  while (*source != '\0') {
    if (source[0] == '%' && source[1] != '\0' && source[2] != '\0') {
      const unsigned byte = digit_value(static_cast<unsigned char>(source[1])) * 16u +
                            digit_value(static_cast<unsigned char>(source[2]));
      *dest++ = static_cast<char>(byte & 0xFFu);
      source += 3;
    } else {
      *dest++ = *source++;
    }
  }
  *dest = '\0';
  return std::strlen(start);
}
