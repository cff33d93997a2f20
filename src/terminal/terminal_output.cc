#include "terminal/terminal_output.h"

#include <cstddef>
#include <cstring>

#include "contract/emacs_contract.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace {

constexpr std::size_t OUTPUT_CHUNK = 256;

// The length of the character at `p`; `*shown` tells whether it is written
// as it is. A broken sequence counts as one byte.
std::size_t character_length(const unsigned char* p, bool* shown) {
  const unsigned c = p[0];
  *shown = true;
  if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) return 1;
  *shown = false;
  std::size_t length;
  unsigned code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 1;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0u) != 0x80u) return 1;  // also stops at the NUL
    code = (code << 6) | (p[i] & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 1;
  // C1 controls (U+0080 to U+009F) and the marked characters
  // (contract/emacs_contract.h) are one character each, shown as one "?".
  *shown = code >= 0xA0 && !marked_character(code);
  return length;
}

}  // namespace

std::size_t terminal_next_character(const char* text, int* columns) {
  bool shown = false;
  const std::size_t length = character_length(reinterpret_cast<const unsigned char*>(text), &shown);
  // Wide characters take two columns; without the locale's tables every
  // character beyond ASCII is counted as wide, so that a text never takes
  // more rows than counted.
  *columns = (!shown || length == 1) ? 1 : 2;
  return length;
}

error_value terminal_write_text(int fd, const char* text) {
  return terminal_write_text_n(fd, text, std::strlen(text));
}

error_value terminal_write_text_n(int fd, const char* text, std::size_t size) {
  char chunk[OUTPUT_CHUNK];
  std::size_t fill = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* end = p + size;
  while (p < end && *p != '\0') {
    bool shown = false;
    std::size_t length = character_length(p, &shown);
    if (length > static_cast<std::size_t>(end - p)) {
      length = 1;  // a character cut by `size` is broken here
      shown = false;
    }
    const char* from = reinterpret_cast<const char*>(p);
    p += length;
    if (!shown) {
      from = "?";
      length = 1;
    }
    if (fill + length > sizeof chunk) {
      const error_value result = sys_write_all(fd, chunk, fill);
      secure_wipe(chunk, fill);
      if (result != 0) return result;
      fill = 0;
    }
    std::memcpy(chunk + fill, from, length);
    fill += length;
  }
  const error_value result = fill > 0 ? sys_write_all(fd, chunk, fill) : 0;
  // A generated passphrase is shown through here: nothing stays behind.
  secure_wipe(chunk, fill);
  return result;
}

error_value terminal_write_raw(int fd, const char* text) {
  return sys_write_all(fd, text, std::strlen(text));
}
