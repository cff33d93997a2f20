// The program's command line.
#pragma once

// Resets the request record to its defaults and applies the options.
// Prints and ends the process for the informational options.
void parse_command_line(int argc, char** argv);
