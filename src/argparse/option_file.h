// Reads options from a text file with the same table and parse_state as
// arg_parse(). Each line holds a long option name (the keyword) and, when
// the option takes one, its value:
//
//     # a comment (only at the first non-blank position)
//     verbose
//     output   "/tmp/some file"
//     ignore-invalid-option colour-mode old-flag
//
// Contract
//   - Call repeatedly with the same file, name, counter, record and table
//     until it returns OPT_END. Each call hands back one option id (value in
//     state.value), OPT_END at the end of the file, or a negative code; a
//     line with an error is skipped whole, so the next call starts on the
//     next line.
//   - The caller owns the file and the line counter (start it at 0); the
//     reader adds one per line read. With report_mode set, the next call
//     prints "<program>: <file>:<line>: <text>" to stderr.
//   - Keywords are exact long names (no abbreviations, no short forms).
//     Rows with SPEC_IGNORE are skipped with their line; with SPEC_IGNORE on
//     the terminating row, unknown keywords are skipped too. Names listed on
//     an "ignore-invalid-option" line are skipped for the rest of the file.
//   - A value loses surrounding white space and one pair of double quotes
//     (or a lone leading one); there are no escapes.
//   - A text value is a malloc block the reader never releases; the caller
//     may keep it for the rest of the run or free() it.
//   - "alias NAME DEFINITION" lines are checked (OPT_ERR_ALIAS when the
//     definition is missing) and otherwise passed over: aliases are not
//     kept or applied.
//   - With `file` nullptr the call is exactly arg_parse(state, table).
//   - The reader never ends the process; control bits play no part here.
#pragma once

#include <cstdio>

#include "argparse/argparse.h"

int parse_option_file(std::FILE* file, const char* file_name, unsigned* line, parse_state& state,
                      const option_spec* table);

// Removes leading and trailing white space in place (the rest moves to the
// start) and returns `text`.
char* strip_white(char* text);
