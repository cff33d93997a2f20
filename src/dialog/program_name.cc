/*
 * Keeps the names used in messages in static buffers and derives the flavour word from the
 * program's name.
 */
#include "dialog/program_name.h"

#include <cstring>

char program_name[PROGRAM_NAME_MAX + 1];
char program_starter[PROGRAM_STARTER_MAX + 1] = "the agent";

const char* program_flavour() {
  const char* dash = std::strchr(program_name, '-');
  // Only the first "-" counts: "a-b-c" gives "b-c", and "a-" comes back whole.
  return dash != nullptr && dash[1] != '\0' ? dash + 1 : program_name;
}

void program_set_starter(const char* name) {
  if (name == nullptr || name[0] == '\0') name = "the agent";
  std::size_t i = 0;
  for (; i < PROGRAM_STARTER_MAX && name[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '+' || c == ' ';
    program_starter[i] = plain ? static_cast<char>(c) : '?';
  }
  // The array has one byte beyond PROGRAM_STARTER_MAX, so the NUL fits even after a full cut.
  program_starter[i] = '\0';
}
