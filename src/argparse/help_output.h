// What the option parser prints by itself: the version text, the help text
// with its option listing, the licence notice, the --dump-options listing
// and the short usage reports. Every text except the option rows comes from
// usage_text() (argparse.h).
//
// Contract
//   - All output passes through emit_strings()/emit_flush(): to stdout or
//     stderr, or, when an output sink is installed, to the sink only (stream
//     1 or 2; a call with nullptr text means "flush"). The parser's error
//     messages never go to the sink.
//   - Write and flush errors are ignored.
//   - print_help(), print_warranty() and print_option_names() end the
//     process with status 0; print_usage(1) with status 2 and print_usage(2)
//     with status 0. print_version() and print_usage(0) return.
//   - The listing counts columns in bytes; it does not wrap or cut text.
//
// Example
//   static void to_log(int stream, const char* text) { ... }
//   set_output_sink(to_log);   // capture help output instead of printing it
//   print_version();
//   set_output_sink(nullptr);  // back to the standard streams
#pragma once

#include <cstddef>
#include <cstdint>

#include "argparse/argparse.h"

// Receives stream 1 (stdout) or 2 (stderr) and a text; nullptr text: flush.
using output_sink = void (*)(int stream, const char* text);

// Installs the sink; nullptr restores the standard streams.
void set_output_sink(output_sink sink);

// Writes the texts, a list ended by nullptr, to stdout (`to_stderr` 0) or
// stderr, and returns the sum of their lengths in bytes.
std::size_t emit_strings(int to_stderr, const char* text, ...) __attribute__((sentinel));

// Flushes stdout (`to_stderr` 0) or stderr.
void emit_flush(int to_stderr);

// Name (package) version, extra lines, copyright, licence, warranty notice.
void print_version();

// Version text, usage line, description, the listing of `table`, footer.
[[noreturn]] void print_help(const option_spec* table, std::uint32_t control);

// Licence notice (item 16).
[[noreturn]] void print_warranty();

// "--name" per row that has a long name and no SPEC_IGNORE, then the
// built-in names.
[[noreturn]] void print_option_names(const option_spec* table);

// 0: one line "name version; copyright" on stderr, returns. 1: the usage
// line on stderr, exit 2. 2: usage line (when item 42 asks for it) and the
// description, exit 0. Other levels: nothing.
void print_usage(int level);
