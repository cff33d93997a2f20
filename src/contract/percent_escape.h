// The percent escape of both wires: toward the caller (data lines) and
// toward Emacs (text commands) the bytes "%", CR and LF are written as
// "%25", "%0D" and "%0A" (upper-case digits); every other byte as it is.
// The Emacs package escapes its answers by the same rule. Decoding is
// dialog/percent.h's.
#pragma once

#include <cstddef>

constexpr bool percent_escaped_byte(unsigned char byte) {
  return byte == '%' || byte == '\r' || byte == '\n';
}

// The width of `byte` once escaped: 3 or 1.
constexpr std::size_t percent_width(unsigned char byte) {
  return percent_escaped_byte(byte) ? 3 : 1;
}

// Writes `byte` escaped at `out` (percent_width(byte) bytes, no NUL) and
// returns how many bytes it wrote.
constexpr std::size_t percent_put(unsigned char byte, char* out) {
  constexpr char HEX[] = "0123456789ABCDEF";
  if (!percent_escaped_byte(byte)) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = '%';
  out[1] = HEX[byte >> 4];
  out[2] = HEX[byte & 0x0F];
  return 3;
}
