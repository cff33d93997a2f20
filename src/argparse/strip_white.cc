#include <cctype>
#include <cstring>

#include "argparse/option_file.h"

namespace {

// Bytes of 128 and up are never white space, whatever the locale says.
bool is_white(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 128 && std::isspace(byte) != 0;
}

}  // namespace

char* strip_white(char* text) {
  char* start = text;
  while (is_white(*start)) ++start;
  std::size_t length = std::strlen(start);
  while (length > 0 && is_white(start[length - 1])) --length;
  std::memmove(text, start, length);
  text[length] = '\0';
  return text;
}
