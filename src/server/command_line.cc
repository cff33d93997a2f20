#include "server/command_line.h"

#include "server/request.h"

void parse_command_line(int, char**) { reset_request(reset_mode::full); }
