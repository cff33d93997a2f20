#include "dialog/program_name.h"

#include <cstring>

char program_name[PROGRAM_NAME_MAX + 1];

const char* program_flavour() {
  const char* dash = std::strchr(program_name, '-');
  return dash != nullptr && dash[1] != '\0' ? dash + 1 : program_name;
}
