// The program's command line and its configuration file: the eleven options
// an agent passes to describe the user's terminal and display and to set the
// time-out, --fallback, --greeting-wait, and the choice of configuration
// file, applied to current_request (dialog/request.h), the dialog route
// (route/dialog_route.h) and the greeting wait (emacs/emacs_connection.h:
// 5 s unless set; negative waits without limit).
//
// Contract
//   - Installs the program's usage texts, resets the request record in full
//     (so the defaults hold before any option), reads the configuration
//     file, then applies the command line in order; a text option given
//     twice keeps the last value, and the command line wins over the file.
//     Finally the prompt hook is chosen from --fallback.
//   - The configuration file is --config FILE when given, else
//     $XDG_CONFIG_HOME/veilgate-emacs/config, else
//     $HOME/.config/veilgate-emacs/config (an XDG_CONFIG_HOME that is unset,
//     empty or not absolute counts as unset). --no-config reads none,
//     wherever it stands. The file holds one long option a line without the
//     dashes ("timeout 30", "fallback terminal"), "#" comments, and is read
//     with the option-file reader (argparse/option_file.h); "config" and
//     "no-config" are not options of the file.
//   - A missing default file is silent. A file named by --config that is
//     missing, a file that cannot be read, and each unknown or malformed
//     entry print one line "<program>: <file>:<line>: <problem>" (or
//     "<program>: <file>: <problem>" when the file cannot be opened) on
//     stderr and are otherwise passed over.
//   - Mistakes on the command line (unknown or ambiguous options, missing or
//     malformed values) are reported on stderr by the option parser and then
//     passed over: the program still starts.
//   - The first plain argument ends the options; it and everything after it
//     are ignored.
//   - Ends the process with status 0 after --help, -h, -?, --version,
//     --warranty and --dump-options, and with status 1 (after
//     "<program>: <reason>" on stderr) when a value cannot be copied.
//   - Run once, after startup_init() and before Emacs is contacted. It reads
//     the environment (XDG_CONFIG_HOME, HOME) and nothing but the file.
#pragma once

#include <cstdio>

void parse_command_line(int argc, char** argv);

// Applies the options in an open configuration file to current_request and
// the fallback, reporting each bad entry as above under `file_name`. The
// caller keeps the file.
void apply_config_stream(std::FILE* file, const char* file_name);
