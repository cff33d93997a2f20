#include "program/command_line.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "argparse/argparse.h"
#include "argparse/option_file.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "dialog/request.h"
#include "dialog/request_reset.h"
#include "emacs/emacs_connection.h"
#include "program/colors.h"
#include "program/config_file.h"
#include "program/program_texts.h"
#include "route/dialog_route.h"

namespace {

// Long-only options have ids above 255, so they take no short letter.
constexpr int OPTION_FALLBACK = 256;
constexpr int OPTION_CONFIG = 257;
constexpr int OPTION_NO_CONFIG = 258;
constexpr int OPTION_GREETING_WAIT = 259;

// The order of the rows is the order of the help listing and decides which
// abbreviations are unique (--ti is --timeout; --tty and --d are ambiguous).
// No row takes ARG_RADIX: numbers are decimal only. The last two rows choose
// the configuration file and are not options of the file itself.
constexpr option_spec PROGRAM_OPTIONS[] = {
    {'d', "debug", ARG_NONE, "Turn on debugging output"},
    {'D', "display", ARG_STRING, "|DISPLAY|Set the X display"},
    {'T', "ttyname", ARG_STRING, "|FILE|Set the tty terminal node name"},
    {'N', "ttytype", ARG_STRING, "|NAME|Set the tty terminal type"},
    {'C', "lc-ctype", ARG_STRING, "|STRING|Set the tty LC_CTYPE value"},
    {'M', "lc-messages", ARG_STRING, "|STRING|Set the tty LC_MESSAGES value"},
    {'o', "timeout", ARG_INT, "|SECS|Timeout waiting for input after this many seconds"},
    {'g', "no-global-grab", ARG_NONE, "Grab keyboard only while window is focused"},
    {'W', "parent-wid", ARG_ULONG, "Parent window ID (for positioning)"},
    {'c', "colors", ARG_STRING, "|STRING|Set custom colors for ncurses"},
    {'a', "ttyalert", ARG_STRING, "|STRING|Set the alert mode (none, beep or flash)"},
    {OPTION_FALLBACK, "fallback", ARG_STRING,
     "|MODE|Where to ask when Emacs cannot (none or terminal)"},
    {OPTION_GREETING_WAIT, "greeting-wait", ARG_INT,
     "|SECS|Report Emacs busy when it sends no greeting in SECS"},
    {OPTION_CONFIG, "config", ARG_STRING, "|FILE|Read the configuration from FILE"},
    {OPTION_NO_CONFIG, "no-config", ARG_NONE, "Read no configuration file"},
};

constexpr std::size_t ROW_COUNT = std::size(PROGRAM_OPTIONS);
constexpr std::size_t FILE_ROW_COUNT = ROW_COUNT - 2;

// Rows that stand in for the parser's built-ins, so that the quiet first
// look at the command line never prints help or ends the program; the
// real pass does that, after reporting earlier mistakes.
constexpr option_spec BUILTIN_STAND_INS[] = {
    {'h', "help", ARG_NONE, nullptr},
    {'?', "version", ARG_NONE, nullptr},
    {1000, "warranty", ARG_NONE, nullptr},
    {1001, "dump-options", ARG_NONE, nullptr},
};

template <std::size_t N, std::size_t EXTRA = 0>
constexpr std::array<option_spec, N + EXTRA + 1> first_rows(bool numbers_as_text = false) {
  std::array<option_spec, N + EXTRA + 1> table{};
  for (std::size_t i = 0; i < N; ++i) {
    table[i] = PROGRAM_OPTIONS[i];
    const std::uint32_t type = table[i].spec_flags & ARG_TYPE_MASK;
    if (numbers_as_text && type != ARG_NONE && type != ARG_STRING) {
      table[i].spec_flags = (table[i].spec_flags & ~ARG_TYPE_MASK) | ARG_STRING;
    }
  }
  for (std::size_t i = 0; i < EXTRA; ++i) table[N + i] = BUILTIN_STAND_INS[i];
  table[N + EXTRA] = {0, nullptr, 0, nullptr};
  return table;
}

constexpr auto COMMAND_LINE_OPTIONS = first_rows<ROW_COUNT>();
constexpr auto SCAN_OPTIONS = first_rows<ROW_COUNT, std::size(BUILTIN_STAND_INS)>();
// Numbers in the file are checked whole (the command line takes the digits
// a value starts with), so a mistyped "timeout 3O" is reported rather than
// taken as 3, or "timeout abc" as 0.
constexpr auto FILE_OPTIONS = first_rows<FILE_ROW_COUNT>(true);

// A command line the program cannot even copy is not worth serving.
void copy_or_exit(char** field, const char* value) {
  if (text_set(field, value) == 0) return;
  reason_tell("%s: %s\n", program_name, std::strerror(errno));
  std::exit(1);
}

// Returns 0, or the parser's code for a value the option does not take.
int apply_fallback(const char* value) {
  if (std::strcmp(value, "none") == 0) {
    dialog_fallback_mode = dialog_fallback::none;
  } else if (std::strcmp(value, "terminal") == 0) {
    dialog_fallback_mode = dialog_fallback::terminal;
  } else {
    return OPT_ERR_VALUE_BAD;
  }
  return 0;
}

// A whole decimal number, as the file gives it. false for anything else,
// and for a value out of range.
bool whole_number(const char* text, bool is_signed, long long* number) {
  if (text[0] == '\0' || (!is_signed && text[0] == '-')) return false;
  char* end = nullptr;
  errno = 0;
  *number = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  const long long low = is_signed ? INT32_MIN : 0;
  const long long high = is_signed ? INT32_MAX : static_cast<long long>(UINT32_MAX);
  return *number >= low && *number <= high;
}

// The number of a numeric option: converted by the parser on the command
// line, checked here when the file hands it over as text.
bool option_number(const parse_state& state, bool is_signed, long long* number) {
  if (state.value_type != static_cast<int>(ARG_STRING)) {
    *number = is_signed ? state.value.as_int : static_cast<long long>(state.value.as_ulong);
    return true;
  }
  return whole_number(state.value.as_text, is_signed, number);
}

// Applies one result of the parser. Returns 0 when it was applied, else the
// result code the parser reports on its next call.
int apply_option(prompt_request& request, const parse_state& state) {
  const option_value& value = state.value;
  long long number = 0;
  switch (state.result_id) {
    case 'd':
      request.debug = 1;
      break;
    case 'D':
      copy_or_exit(&request.display, value.as_text);
      break;
    case 'T':
      copy_or_exit(&request.ttyname, value.as_text);
      break;
    case 'N':
      copy_or_exit(&request.ttytype, value.as_text);
      break;
    case 'C':
      copy_or_exit(&request.lc_ctype, value.as_text);
      break;
    case 'M':
      copy_or_exit(&request.lc_messages, value.as_text);
      break;
    case 'o':
      if (!option_number(state, true, &number)) return OPT_ERR_VALUE_BAD;
      request.timeout = timeout_or_none(static_cast<std::int32_t>(number));
      break;
    case 'g':
      request.grab = 0;
      break;
    case 'W':
      if (!option_number(state, false, &number)) return OPT_ERR_VALUE_BAD;
      // The record keeps window ids signed; ids above 2^31-1 wrap.
      request.parent_wid = static_cast<std::int32_t>(static_cast<std::uint32_t>(number));
      break;
    case 'c':
      apply_colors(request, value.as_text);
      break;
    case 'a':
      copy_or_exit(&request.ttyalert, value.as_text);
      break;
    case OPTION_FALLBACK:
      return apply_fallback(value.as_text);
    case OPTION_GREETING_WAIT:
      if (!option_number(state, true, &number)) return OPT_ERR_VALUE_BAD;
      emacs_greeting_seconds = static_cast<int>(number);
      break;
    case OPTION_CONFIG:
    case OPTION_NO_CONFIG:
      break;  // chosen before the file is read
    default:
      return state.result_id < 0 ? state.result_id : OPT_ERR_UNKNOWN;
  }
  return 0;
}

// Which file the command line asks for; quiet, since the real pass over the
// command line reports its mistakes once.
struct config_choice {
  bool skip = false;
  const char* path = nullptr;  // points into argv
};

config_choice scan_config_options(int argc, char** argv) {
  config_choice choice;
  parse_state state{};
  state.count_ref = &argc;
  state.vector_ref = &argv;
  while (arg_parse(state, SCAN_OPTIONS.data()) != OPT_END) {
    if (state.result_id == OPTION_NO_CONFIG) choice.skip = true;
    if (state.result_id == OPTION_CONFIG) choice.path = state.value.as_text;
  }
  return choice;
}

void read_config(const config_choice& choice) {
  if (choice.skip) return;
  if (choice.path != nullptr) {
    read_config_file(choice.path, true, apply_config_stream);
    return;
  }
  char* path = default_config_path();
  if (path != nullptr) read_config_file(path, false, apply_config_stream);
  std::free(path);
}

// The parser's messages are reasons too: a caller logs them.
void tell_complaint(const char* message) {
  reason_tell("%s", message);
}

}  // namespace

void apply_config_stream(std::FILE* file, const char* file_name) {
  int count = 0;
  char** no_arguments = nullptr;
  parse_state state{};
  state.count_ref = &count;
  state.vector_ref = &no_arguments;
  unsigned line = 0;
  for (;;) {
    const int result = parse_option_file(file, file_name, &line, state, FILE_OPTIONS.data());
    if (result == OPT_END) break;
    if (result == OPT_ERR_READ) {
      // Reading on would meet the same error again.
      reason_tell("%s: %s:%u: read error: %s\n", program_name, file_name, line,
                  std::strerror(errno));
      break;
    }
    const int problem = apply_option(current_request, state);
    if (result > 0 && state.value_type == static_cast<int>(ARG_STRING)) {
      std::free(state.value.as_text);
    }
    if (problem != 0) {
      // The next call prints "<file>:<line>: <text>" for it and reads on.
      state.result_id = problem;
      state.report_mode = 1;
    }
  }
}

void parse_command_line(int argc, char** argv) {
  set_usage_texts(usage_text_provider);
  set_complaint_printer(tell_complaint);
  reset_request(reset_mode::full);
  dialog_fallback_mode = dialog_fallback::none;
  emacs_greeting_seconds = EMACS_GREETING_DEFAULT_SECONDS;

  read_config(scan_config_options(argc, argv));

  parse_state state{};
  state.count_ref = &argc;
  state.vector_ref = &argv;
  state.control = 0;
  while (arg_parse(state, COMMAND_LINE_OPTIONS.data()) != OPT_END) {
    // Anything else is an error code: the next call reports it and goes on.
    const int problem = apply_option(current_request, state);
    if (problem != 0) {
      state.result_id = problem;
      state.report_mode = 1;
    }
  }
}
