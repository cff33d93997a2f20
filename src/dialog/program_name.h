// The program's name: the prefix of messages on standard error, the name in
// the usage line, and the source of the flavour word ("emacs").
#pragma once

#include <cstddef>

inline constexpr std::size_t PROGRAM_NAME_MAX = 48;

// Filled once by startup_init() and never changed afterwards.
extern char program_name[PROGRAM_NAME_MAX + 1];

// The flavour word: the part of the name behind its first "-" ("emacs"),
// or the whole name when no "-" is followed by anything. It names the
// front-end in GETINFO flavor and in the "ERROR" status line.
const char* program_flavour();
