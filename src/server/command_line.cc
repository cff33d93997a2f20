#include "server/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argparse/argparse.h"
#include "server/colors.h"
#include "server/program_name.h"
#include "server/program_texts.h"
#include "server/request.h"

namespace {

// The order of the rows is the order of the help listing and decides which
// abbreviations are unique (--ti is --timeout; --tty and --d are ambiguous).
// No row takes ARG_RADIX: numbers are decimal only.
constexpr option_spec COMMAND_LINE_OPTIONS[] = {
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
    {0, nullptr, 0, nullptr},
};

// A command line the program cannot even copy is not worth serving.
void copy_or_exit(char** field, const char* value) {
  if (text_set(field, value) == 0) return;
  std::fprintf(stderr, "%s: %s\n", program_name, std::strerror(errno));
  std::exit(1);
}

// Applies one result of arg_parse(); returns false for results that are not
// options of the table.
bool apply_option(prompt_request& request, const parse_state& state) {
  const option_value& value = state.value;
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
      request.timeout = value.as_int;
      break;
    case 'g':
      request.grab = 0;
      break;
    case 'W':
      // The record keeps window ids signed; ids above 2^31-1 wrap.
      request.parent_wid = static_cast<std::int32_t>(value.as_ulong);
      break;
    case 'c':
      apply_colors(request, value.as_text);
      break;
    case 'a':
      copy_or_exit(&request.ttyalert, value.as_text);
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace

void parse_command_line(int argc, char** argv) {
  parse_state state{};
  state.count_ref = &argc;
  state.vector_ref = &argv;
  state.control = 0;

  set_usage_texts(usage_text_provider);
  reset_request(reset_mode::full);

  while (arg_parse(state, COMMAND_LINE_OPTIONS) != OPT_END) {
    // Anything else is an error code: the next call reports it and goes on.
    if (!apply_option(current_request, state)) state.report_mode = 1;
  }
}
