// The option rows of the help text. Internal to the parser.
#pragma once

#include "argparse/argparse.h"

// Writes the "Options:" header (unless the first row is a header row) and
// one entry per row of `table`, then of `builtins`, aligned at the
// description column of `table` (of `builtins` when `table` is empty).
void print_option_listing(const option_spec* table, const option_spec* builtins);
