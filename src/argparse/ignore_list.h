// The names of an option file's "ignore-invalid-option" lines, kept in
// parse_state::ignore_list until the end of that file. Internal.
#pragma once

#include "argparse/argparse.h"

// Puts `name` in front of the list unless it is there already. Returns
// false when no memory for the node can be had.
bool ignore_list_add(parse_state& state, const char* name);

bool ignore_list_has(const parse_state& state, const char* name);

// Releases every node and empties the list.
void ignore_list_clear(parse_state& state);
