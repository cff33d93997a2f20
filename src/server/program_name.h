// The program's name: the prefix of messages on standard error, the name in
// the usage line, and the source of the flavour word ("emacs").
#pragma once

#include <cstddef>

inline constexpr std::size_t PROGRAM_NAME_MAX = 48;

// Filled once by startup_init() and never changed afterwards.
extern char program_name[PROGRAM_NAME_MAX + 1];
