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
//   - print_help(), print_warranty() and print_option_names() end the
//     process through emit_exit(0): status 0, or status 1 with "<program>:
//     write error: ..." on stderr when standard output could not take the
//     text. print_usage(1) ends it with status 2 and print_usage(2) with
//     status 0; print_version() and print_usage(0) return.
//   - The help text is laid out as GNU programs lay theirs out: the usage
//     lines (item 43, or item 40 when the program has none), the
//     description (item 41), the option listing with the built-in options
//     after the table's, the footer (item 19).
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

// Flushes stdout and ends the process with `status`, or with status 1 and
// a message on stderr when stdout had a write error.
[[noreturn]] void emit_exit(int status);

// Name (package) version, extra lines, copyright, licence, warranty notice.
void print_version();

// Usage lines, description, the listing of `table` and of the built-in
// options, footer.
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
