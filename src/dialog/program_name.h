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

// Who started the program, as the advice in its messages names it ("give
// Emacs and the agent the same TMPDIR"): "the agent" unless a mode says
// otherwise; the askpass mode names the program that asks (its parent).
inline constexpr std::size_t PROGRAM_STARTER_MAX = 32;
extern char program_starter[PROGRAM_STARTER_MAX + 1];

// Sets `program_starter` to `name` cut to PROGRAM_STARTER_MAX bytes, with
// anything but letters, digits and ".-_+" shown as "?"; "the agent" for
// NULL or an empty name.
void program_set_starter(const char* name);
