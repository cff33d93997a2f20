// The first step of every parser call and the parser's messages.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "argparse/argparse.h"
#include "argparse/parse_internal.h"

namespace {

// Null selects stderr. internal_fault() does not consult this pointer, so its message goes to
// stderr even when a printer is installed.
complaint_printer printer_in_use = nullptr;

// Option-file texts, chosen by result_id.
const char* file_error_text(int result_id) {
  switch (result_id) {
    case OPT_ERR_VALUE_UNWANTED:
      return "argument not expected";
    case OPT_ERR_READ:
      return "read error";
    case OPT_ERR_KEYWORD_LONG:
      return "keyword too long";
    case OPT_ERR_VALUE_MISSING:
      return "missing argument";
    case OPT_ERR_VALUE_BAD:
      return "invalid argument";
    case OPT_ERR_UNKNOWN_COMMAND:
      return "invalid command";
    case OPT_ERR_ALIAS:
      return "invalid alias definition";
    case OPT_ERR_NO_MEMORY:
      return "out of core";
    // Also reached by OPT_ERR_UNKNOWN when no keyword was recorded, since prepare_or_report()
    // words that result itself only if unknown_keyword is set.
    default:
      return "invalid option";
  }
}

void report_command_line(const parse_state& state) {
  const char* arg = state.current_arg != nullptr ? state.current_arg : "[??]";
  switch (state.result_id) {
    case OPT_ERR_VALUE_MISSING:
      complain("missing argument for option \"%.50s\"\n", arg);
      break;
    case OPT_ERR_VALUE_BAD:
      complain("invalid argument for option \"%.50s\"\n", arg);
      break;
    case OPT_ERR_VALUE_UNWANTED:
      complain("option \"%.50s\" does not expect an argument\n", arg);
      break;
    case OPT_ERR_UNKNOWN_COMMAND:
      complain("invalid command \"%.50s\"\n", arg);
      break;
    case OPT_ERR_AMBIGUOUS:
      complain("option \"%.50s\" is ambiguous\n", arg);
      break;
    case OPT_ERR_AMBIGUOUS_COMMAND:
      complain("command \"%.50s\" is ambiguous\n", arg);
      break;
    case OPT_ERR_NO_MEMORY:
      complain("out of core\n");
      break;
    default:
      complain("invalid option \"%.50s\"\n", arg);
      break;
  }
}

}  // namespace

void set_complaint_printer(complaint_printer printer) {
  printer_in_use = printer;
}

void complain(const char* format, ...) {
  char message[1200];
  // snprintf() returns the length the prefix needed, not what fitted. For the name "foo" the
  // prefix "foo: " gives used = 5, leaving 1195 bytes for the message and its NUL; longer messages
  // are cut. If the prefix alone needs 1200 or more, the test below skips the body, as the
  // remaining size would otherwise wrap around. A negative result counts as 0, so the body starts
  // at the front.
  const int head = std::snprintf(message, sizeof message, "%s: ", usage_text(11));
  const std::size_t used = head < 0 ? 0 : static_cast<std::size_t>(head);
  va_list args;
  va_start(args, format);
  if (used < sizeof message) std::vsnprintf(message + used, sizeof message - used, format, args);
  va_end(args);
  if (printer_in_use != nullptr) {
    printer_in_use(message);
  } else {
    std::fputs(message, stderr);
  }
}

void internal_fault(const char* what) {
  std::fprintf(stderr, "%s: Ohhhh jeeee: ", usage_text(11));
  // Written with fputs() so that a percent sign in the text is not taken as a conversion.
  std::fputs(what, stderr);
  std::fflush(stderr);
  std::abort();
}

void prepare_or_report(parse_state& state, const char* file_name, const unsigned* line) {
  // CTL_READY tells the first call from later ones. The first call resets report_mode to 0, so a
  // mode set before it has no effect; the other control bits are kept.
  if ((state.control & CTL_READY) == 0) {
    state.next_index = 0;
    state.current_arg = nullptr;
    state.group_pos = 0;
    state.options_done = 0;
    state.ignore_list = nullptr;
    state.report_mode = 0;
    state.control |= CTL_READY;
    if (*state.count_ref < 0) internal_fault("invalid argument for arg_parse\n");
  } else if (state.report_mode != 0) {
    const unsigned line_number = line != nullptr ? *line : 0U;
    // The keyword wording needs a file name, an unknown-option result and a recorded keyword; if
    // only the file name is present, the general file text is used.
    if (file_name != nullptr && state.result_id == OPT_ERR_UNKNOWN &&
        state.unknown_keyword != nullptr) {
      if (state.near_name != nullptr) {
        complain("%s:%u: unknown option \"%.50s\" (did you mean \"%s\"?)\n", file_name, line_number,
                 state.unknown_keyword, state.near_name);
      } else {
        complain("%s:%u: unknown option \"%.50s\"\n", file_name, line_number,
                 state.unknown_keyword);
      }
    } else if (file_name != nullptr) {
      complain("%s:%u: %s\n", file_name, line_number, file_error_text(state.result_id));
    } else {
      report_command_line(state);
    }
    // Mode 1 reports and carries on; any other nonzero mode ends the process here. Clearing the
    // mode afterwards means a result is reported once unless the mode is set again.
    if (state.report_mode != 1) std::exit(2);
    state.report_mode = 0;
  }
  // Done on both paths that return, so a text pointer from the previous call does not linger into
  // the next one.
  state.value.as_text = nullptr;
}
