// The option rows of the help text. Internal to the parser.
#pragma once

#include "argparse/argparse.h"

// Writes the "Options:" header (unless the first row is a header row) and
// one entry per row of `table`, aligned at the description column.
void print_option_listing(const option_spec* table);
