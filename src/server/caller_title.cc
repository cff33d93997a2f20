// Placeholder until the process description lands.
#include "server/caller_title.h"

#include <cstring>

#include "server/program_name.h"

char* caller_title(const prompt_request* request) {
  return strdup(request->title != nullptr ? request->title : program_name);
}
