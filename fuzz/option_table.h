// The option tables that the arg_parse and option_file targets share: every
// argument type, optional values, base prefixes, ids that are long-only or
// above 127, names that abbreviate to several rows, and rows that shadow the
// built-ins, because those print and end the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "argparse/argparse.h"

namespace fuzz_tables {

inline constexpr option_spec ROWS[] = {
    {'v', "verbose", ARG_NONE, "Say more"},
    {'i', "int", ARG_INT, "|N|a number"},
    {'I', "int-radix", ARG_INT | ARG_RADIX, "a number with base"},
    {'s', "string", ARG_STRING, "|TEXT|a text"},
    {'S', "string-maybe", ARG_STRING | ARG_OPTIONAL, "maybe a text"},
    {'l', "long", ARG_LONG, "a long"},
    {'L', "long-maybe", ARG_LONG | ARG_OPTIONAL | ARG_RADIX, "@"},
    {'u', "ulong", ARG_ULONG, "an unsigned"},
    {'U', "ulong-radix", ARG_ULONG | ARG_RADIX, "an unsigned"},
    {'x', "unassigned", 5, "type 5"},
    {'y', nullptr, 7 | ARG_OPTIONAL, "type 7, short only"},
    {200, "high-id", ARG_INT, "id above 127"},
    {300, "long-only", ARG_STRING, "no short form"},
    {301, "skipped", ARG_STRING | SPEC_IGNORE, "skipped in files"},
    // The built-ins, shadowed.
    {'h', "help", ARG_NONE, "shadow"},
    {'?', "version", ARG_NONE, "shadow"},
    {1000, "warranty", ARG_NONE, "shadow"},
    {1001, "dump-options", ARG_NONE, "shadow"},
};

inline constexpr std::size_t ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

using table = std::array<option_spec, ROW_COUNT + 1>;

constexpr table with_terminator(std::uint32_t terminator_flags) {
  table out{};
  for (std::size_t i = 0; i < ROW_COUNT; ++i) out[i] = ROWS[i];
  out[ROW_COUNT] = {0, nullptr, terminator_flags, nullptr};
  return out;
}

// Options; the terminating row asks for nothing.
inline constexpr table OPTIONS = with_terminator(0);
// The same rows as a command table whose unknown file keywords are skipped.
inline constexpr table COMMANDS = with_terminator(SPEC_COMMANDS | SPEC_IGNORE);

// Text values: plain arguments, ARG_STRING and the unassigned types.
constexpr bool is_text_type(int value_type) {
  return value_type == static_cast<int>(ARG_STRING) || value_type >= 5;
}

}  // namespace fuzz_tables
