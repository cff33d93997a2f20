// The program's command line: the eleven options an agent passes to describe
// the user's terminal and display and to set the time-out, applied to
// current_request (server/request.h).
//
// Contract
//   - Installs the program's usage texts, resets the request record in full
//     (so the defaults hold before any option), then applies the options in
//     order; a text option given twice keeps the last value.
//   - Mistakes on the command line (unknown or ambiguous options, missing or
//     malformed values) are reported on stderr by the option parser and then
//     passed over: the program still starts.
//   - The first plain argument ends the options; it and everything after it
//     are ignored.
//   - Ends the process with status 0 after --help, -h, -?, --version,
//     --warranty and --dump-options, and with status 1 (after
//     "<program>: <reason>" on stderr) when a value cannot be copied.
//   - Run once, after startup_init() and before Emacs is contacted.
#pragma once

void parse_command_line(int argc, char** argv);
