// The table-driven option parser: a program describes its options in an
// array of option_spec rows, points a parse_state at its argument count and
// vector, and calls arg_parse() in a loop. Each call hands back one result:
// the id of the next option (with its converted value), a plain argument,
// the end of the options, or a negative error code.
//
// Contract
//   - The table ends with a row whose id is 0. That row is never matched,
//     but its spec_flags are read (SPEC_COMMANDS, SPEC_IGNORE).
//   - The parse_state starts zeroed apart from count_ref and vector_ref (and
//     any caller control bits). Pass the same record and table on every call;
//     call until OPT_END. After OPT_END the caller's count and vector describe
//     the elements that were not consumed.
//   - Nothing is copied: value.as_text and current_arg point into the
//     caller's vector, which must be writable (an inline "=" is briefly
//     overwritten while the name is matched and put back before returning).
//   - Errors are results, never fatal here. Setting report_mode between calls
//     makes the next call print the message to stderr ("<program>: ...") and
//     then go on (1) or end the process with status 2 (any other non-zero).
//   - Built-ins, looked at only when the table has no match: --help, -h and
//     -? (print the help, exit 0), --version (unless CTL_NO_VERSION),
//     --warranty and --dump-options (print, exit 0).
//   - A negative count on the first call is a programming error: the process
//     aborts after a message.
//   - Program texts (name, version, usage line, ...) come from a usage-text
//     provider installed with set_usage_texts(); without one, defaults apply.
//   - Single-threaded; the provider is process-wide.
//
// It does not wrap text, translate messages or permute arguments.
//
// Example
//   static const option_spec opts[] = {
//       {'v', "verbose", ARG_NONE, "Say more"},
//       {'o', "output", ARG_STRING, "|FILE|Write to FILE"},
//       {0, nullptr, 0, nullptr},
//   };
//   parse_state st{};
//   st.count_ref = &argc;
//   st.vector_ref = &argv;
//   while (arg_parse(st, opts) != OPT_END) {
//     switch (st.result_id) {
//       case 'v': verbose = true; break;
//       case 'o': output = st.value.as_text; break;
//       default: st.report_mode = 1; break;  // report it on the next call
//     }
//   }
//   // argc/argv now hold the arguments after the options.
#pragma once

#include <cstdint>

// One row of an option table. The field order is the order of the braces
// in a table, so the padding it costs on 64-bit hosts stays.
struct option_spec {  // NOLINT(clang-analyzer-optin.performance.Padding)
  // Returned when the option is found. 1..255 is also its short form (only
  // 1..127 can be typed); 256 and above: long form only; 0 ends the table.
  std::int32_t id;
  const char* long_name;     // without the dashes; nullptr: no long form
  std::uint32_t spec_flags;  // ARG_ type in the low bits plus ARG_/SPEC_ flags
  const char* help_text;     // for the listing; may start with |VALUE| or @
};

// Argument types (the low three bits of spec_flags). 5 to 7 are unassigned
// and handed back as unconverted text.
inline constexpr std::uint32_t ARG_TYPE_MASK = 7;
inline constexpr std::uint32_t ARG_NONE = 0;
inline constexpr std::uint32_t ARG_INT = 1;
inline constexpr std::uint32_t ARG_STRING = 2;
inline constexpr std::uint32_t ARG_LONG = 3;
inline constexpr std::uint32_t ARG_ULONG = 4;
// The value may be left out.
inline constexpr std::uint32_t ARG_OPTIONAL = 0x08;
// Numbers may carry a base prefix ("0x" hexadecimal, "0" octal).
inline constexpr std::uint32_t ARG_RADIX = 0x10;
// Skipped in option files and left out of --dump-options. On the terminating
// row: every unknown option-file keyword is skipped.
inline constexpr std::uint32_t SPEC_IGNORE = 0x40;
// On the terminating row: the table lists commands.
inline constexpr std::uint32_t SPEC_COMMANDS = 0x80;

// parse_state::control bits. The caller's bits are read on every call.
inline constexpr std::uint32_t CTL_REST_AS_ARGS = 0x02;
inline constexpr std::uint32_t CTL_INTERLEAVED = 0x04;
inline constexpr std::uint32_t CTL_NO_END_MARK = 0x08;
inline constexpr std::uint32_t CTL_NO_PROGRAM_NAME = 0x10;
inline constexpr std::uint32_t CTL_SINGLE_DASH = 0x20;
inline constexpr std::uint32_t CTL_NO_VERSION = 0x40;
inline constexpr std::uint32_t CTL_END_MARK_SEEN = 0x100;  // set by the parser
inline constexpr std::uint32_t CTL_READY = 0x8000;         // set by the parser

// Results. A positive result is the id of the option found.
inline constexpr int OPT_END = 0;
inline constexpr int OPT_PLAIN = -1;
inline constexpr int OPT_ERR_UNKNOWN = -2;
inline constexpr int OPT_ERR_VALUE_MISSING = -3;
inline constexpr int OPT_ERR_KEYWORD_LONG = -4;
inline constexpr int OPT_ERR_READ = -5;
inline constexpr int OPT_ERR_VALUE_UNWANTED = -6;
inline constexpr int OPT_ERR_UNKNOWN_COMMAND = -7;
inline constexpr int OPT_ERR_AMBIGUOUS = -8;
inline constexpr int OPT_ERR_AMBIGUOUS_COMMAND = -9;  // has a message; never produced
inline constexpr int OPT_ERR_ALIAS = -10;
inline constexpr int OPT_ERR_NO_MEMORY = -11;
inline constexpr int OPT_ERR_VALUE_BAD = -12;

// A name from an "ignore-invalid-option" line of an option file. The node
// and its name are one malloc block.
struct ignored_name {
  ignored_name* next;
  char* name;
};

union option_value {
  std::int32_t as_int;     // ARG_INT
  std::int32_t as_long;    // ARG_LONG
  std::uint32_t as_ulong;  // ARG_ULONG
  char* as_text;           // ARG_STRING, unassigned types, plain arguments
};

struct parse_state {
  int* count_ref;         // caller's argument count, written back every call
  char*** vector_ref;     // caller's vector pointer, advanced past consumed elements
  std::uint32_t control;  // CTL_ bits
  int report_mode;        // 0 quiet; 1 report and go on; other: report, exit 2
  int result_id;          // result of the last call
  int value_type;         // 0 none, else the ARG_ type; 2 for plain arguments
  option_value value;
  int next_index;  // index in the whole vector of the next element
  int group_pos;   // position inside an open group of short options; 0: none
  int options_done;
  char* current_arg;  // element being examined, for messages
  ignored_name* ignore_list;
  // For an unknown option-file keyword, for the message: the keyword, and
  // the known name closest to it (a typing mistake away) or nullptr.
  const char* unknown_keyword;
  const char* near_name;
};

// One step of the parse; returns (and stores in result_id) the result.
int arg_parse(parse_state& state, const option_spec* table);

// Program texts by item number: 10 licence line, 11 program name, 12 package
// name, 13 version, 14 copyright line, 15 short warranty notice, 16 licence
// notice, 18 version trailer, 19 help footer, 20-29 extra version lines,
// 30-39 version tail, 40 usage line (of the short report after a mistake),
// 41 description, 42 help switches ("1" first: the short report of
// print_usage(2) also prints item 40), 43 the usage lines that open the
// help text (item 40 when nullptr). The provider returns nullptr to fall
// back to the default.
using usage_text_fn = const char* (*)(int item);

// Installs the provider; nullptr removes it.
void set_usage_texts(usage_text_fn provider);

// Where the parser's error messages go: each whole message, "<program>:
// ...\n", is handed to the printer (stderr without one; nullptr removes
// it). Help and version output are not messages.
using complaint_printer = void (*)(const char* message);
void set_complaint_printer(complaint_printer printer);

// The long name of `table` (rows not skipped in option files) closest to
// `word` by edits of single characters, when it is at most two edits away
// (one for a word of up to five characters); nullptr otherwise.
const char* near_long_name(const option_spec* table, const char* word);

// The provider's text for `item` (asked anew every time; "" counts as a
// text), else the built-in default, which may be nullptr.
const char* usage_text(int item);
