// Steps shared by the command-line matcher and the option-file reader.
// Not for programs that merely use the parser; tests reach them here.
//
// Contract
//   - convert_value() stores the text, or the number it starts with, in
//     state.value and sets state.value_type; on a range error it sets
//     state.result_id to OPT_ERR_VALUE_BAD.
//   - prepare_or_report() is the first step of every call: it initialises a
//     fresh record, or reports the previous result when report_mode asks
//     for it (and may end the process with status 2), then clears the value.
//   - complain() and internal_fault() write to stderr, never to the output
//     sink.
#pragma once

#include <cstdint>

#include "argparse/argparse.h"

// Returns 0 when a number was stored, 1 when the text was stored, -1 when
// the number is out of range (or negative for ARG_ULONG).
int convert_value(parse_state& state, std::uint32_t spec_flags, char* text);

// `file_name` non-null selects the option-file wording, with the line number
// read through `line` (0 when it is null).
void prepare_or_report(parse_state& state, const char* file_name, const unsigned* line);

// Writes "<program>: " and then the formatted message to stderr.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A caller broke the contract: writes "<program>: Ohhhh jeeee: " and `what`
// to stderr and aborts.
[[noreturn]] void internal_fault(const char* what);
