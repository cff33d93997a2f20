// Fuzz target: the %XX decoder, percent_unescape(), which decodes the
// caller's texts and the passphrase that Emacs answers.
//
// Input: the text (up to its first NUL).
//
// Checked: the result is never longer than the source and ends right after
// the decoded bytes; decoding in place gives what decoding into another
// buffer gives; the length returned is the length of the text; where every
// "%" is followed by two hexadecimal digits (and no "%" starts a triple too
// close to the end) each triple is the byte those digits name.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dialog/percent.h"
#include "fail.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzz_fail("percent_decode_fuzz", what);
}

// True when each "%" that starts a triple is followed by two hex digits.
bool only_hex_escapes(const char* text) {
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
      if (std::isxdigit(static_cast<unsigned char>(p[1])) == 0 ||
          std::isxdigit(static_cast<unsigned char>(p[2])) == 0) {
        return false;
      }
      p += 3;
    } else {
      ++p;
    }
  }
  return true;
}

// How many bytes a decoder writes for `text`, its NUL not counted: one per
// "%" triple and one per other character. Decoded bytes may be NUL, so the
// written span cannot be measured with strlen.
std::size_t decoded_span(const char* text) {
  std::size_t span = 0;
  for (const char* p = text; *p != '\0'; ++span) {
    p += p[0] == '%' && p[1] != '\0' && p[2] != '\0' ? 3 : 1;
  }
  return span;
}

// A heap copy of exactly `length` + 1 bytes, so that any write past the
// decoded text is seen by the address sanitizer.
std::unique_ptr<char[]> copy_of(const char* text, std::size_t length) {
  auto copy = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.get(), text, length + 1);
  return copy;
}

// The text with each hexadecimal triple replaced by its byte, computed
// another way (strtoul), up to the first decoded NUL.
std::string hex_decoded(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0';) {
    if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
      const char digits[3] = {p[1], p[2], '\0'};
      const auto byte = static_cast<char>(std::strtoul(digits, nullptr, 16));
      if (byte == '\0') break;
      out += byte;
      p += 3;
    } else {
      out += *p++;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = std::make_unique<char[]>(size + 1);
  std::memcpy(source.get(), data, size);
  source[size] = '\0';
  const std::size_t length = std::strlen(source.get());

  auto apart = std::make_unique<char[]>(length + 1);
  const std::size_t decoded = percent_unescape(apart.get(), source.get());
  auto in_place = copy_of(source.get(), length);
  percent_unescape(in_place.get(), in_place.get());
  const std::size_t span = decoded_span(source.get());
  if (apart[span] != '\0') fail("percent_unescape did not end its result after the decoded bytes");
  if (std::memcmp(apart.get(), in_place.get(), span + 1) != 0) {
    fail("percent_unescape in place differs from percent_unescape into another buffer");
  }
  if (decoded > length) fail("percent_unescape made the text longer");
  if (decoded != std::strlen(apart.get())) fail("percent_unescape returned a wrong length");

  if (only_hex_escapes(source.get())) {
    if (std::strcmp(apart.get(), hex_decoded(source.get()).c_str()) != 0) {
      fail("percent_unescape decoded a hexadecimal escape to another byte");
    }
  }
  return 0;
}
