// Error reports: printed by the call after the one that produced the error,
// when the caller has set report_mode; then going on, or ending with 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argparse/argparse.h"
#include "argparse/parse_internal.h"
#include "parse_helpers.h"

namespace {

// "long" and "level" both begin with "l", which is what makes "--l" ambiguous.
const option_spec TABLE[] = {
    {'a', "alpha", ARG_NONE, nullptr},  {'f', "file", ARG_STRING, nullptr},
    {'t', "timeout", ARG_INT, nullptr}, {'l', "long", ARG_LONG, nullptr},
    {'L', "level", ARG_INT, nullptr},   {0, nullptr, 0, nullptr},
};

// The flag on the end row makes an unknown option an invalid command, with its own result code and
// message.
const option_spec COMMANDS[] = {{'a', "add", ARG_NONE, nullptr},
                                {0, nullptr, SPEC_COMMANDS, nullptr}};

// Runs the first call on `elements`, sets report_mode 1 and returns what
// the second call wrote to stderr.
std::string report_after_first(const option_spec* table, const std::vector<std::string>& elements,
                               int* first_result) {
  arg_vector args(elements);
  parse_state state{};
  state.count_ref = &args.argc;
  state.vector_ref = &args.argv;
  *first_result = arg_parse(state, table);
  // The mode is set between the calls because a report concerns the result before it. The second
  // call prints first and then parses on, and it resets the mode, so one request gives one report.
  state.report_mode = 1;
  testing::internal::CaptureStderr();
  arg_parse(state, table);
  EXPECT_EQ(state.report_mode, 0);
  return testing::internal::GetCapturedStderr();
}

TEST(Report, CommandLineMessages) {
  // Long enough to be cut: the message shows the first 50 characters of the argument, here the two
  // dashes and 48 of the 60 letters.
  const std::string long_name(60, 'z');
  struct row {
    std::vector<std::string> elements;
    int result;
    const option_spec* table;
    std::string message;
  };
  const row rows[] = {
      {{"p", "-f"}, OPT_ERR_VALUE_MISSING, TABLE, "foo: missing argument for option \"-f\"\n"},
      {{"p", "-t", "99999999999"},
       OPT_ERR_VALUE_BAD,
       TABLE,
       "foo: invalid argument for option \"-t\"\n"},
      {{"p", "--alpha=1"},
       OPT_ERR_VALUE_UNWANTED,
       TABLE,
       "foo: option \"--alpha=1\" does not expect an argument\n"},
      {{"p", "-x"}, OPT_ERR_UNKNOWN_COMMAND, COMMANDS, "foo: invalid command \"-x\"\n"},
      {{"p", "--l"}, OPT_ERR_AMBIGUOUS, TABLE, "foo: option \"--l\" is ambiguous\n"},
      {{"p", "--zzz", "-a"}, OPT_ERR_UNKNOWN, TABLE, "foo: invalid option \"--zzz\"\n"},
      {{"p", "-a"}, 'a', TABLE, "foo: invalid option \"-a\"\n"},
      {{"p", "x"}, OPT_END, TABLE, "foo: invalid option \"x\"\n"},
      {{"p"}, OPT_END, TABLE, "foo: invalid option \"[??]\"\n"},
      {{"p", "--" + long_name},
       OPT_ERR_UNKNOWN,
       TABLE,
       "foo: invalid option \"--" + long_name.substr(0, 48) + "\"\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    int first = 0;
    EXPECT_EQ(report_after_first(r.table, r.elements, &first), r.message);
    EXPECT_EQ(first, r.result);
  }
}

// The codes no command-line parse produces, through the report step itself.
TEST(Report, MessagesByResultCode) {
  struct row {
    int result_id;
    const char* command_line;
    const char* file;
  };
  // Each code has two wordings. Some are specific only in files, such as "read error", and others
  // only on the command line, such as the ambiguous ones; the other side then falls back to
  // "invalid option". Codes that are no errors, like 42, get that text in both forms.
  const row rows[] = {
      {OPT_ERR_VALUE_MISSING, "foo: missing argument for option \"-q\"\n",
       "foo: my.conf:7: missing argument\n"},
      {OPT_ERR_VALUE_BAD, "foo: invalid argument for option \"-q\"\n",
       "foo: my.conf:7: invalid argument\n"},
      {OPT_ERR_VALUE_UNWANTED, "foo: option \"-q\" does not expect an argument\n",
       "foo: my.conf:7: argument not expected\n"},
      {OPT_ERR_UNKNOWN_COMMAND, "foo: invalid command \"-q\"\n",
       "foo: my.conf:7: invalid command\n"},
      {OPT_ERR_AMBIGUOUS, "foo: option \"-q\" is ambiguous\n", "foo: my.conf:7: invalid option\n"},
      {OPT_ERR_AMBIGUOUS_COMMAND, "foo: command \"-q\" is ambiguous\n",
       "foo: my.conf:7: invalid option\n"},
      {OPT_ERR_NO_MEMORY, "foo: out of core\n", "foo: my.conf:7: out of core\n"},
      {OPT_ERR_KEYWORD_LONG, "foo: invalid option \"-q\"\n", "foo: my.conf:7: keyword too long\n"},
      {OPT_ERR_READ, "foo: invalid option \"-q\"\n", "foo: my.conf:7: read error\n"},
      {OPT_ERR_ALIAS, "foo: invalid option \"-q\"\n", "foo: my.conf:7: invalid alias definition\n"},
      {OPT_ERR_UNKNOWN, "foo: invalid option \"-q\"\n", "foo: my.conf:7: invalid option\n"},
      {OPT_PLAIN, "foo: invalid option \"-q\"\n", "foo: my.conf:7: invalid option\n"},
      {42, "foo: invalid option \"-q\"\n", "foo: my.conf:7: invalid option\n"},
  };
  char arg[] = "-q";
  const unsigned line = 7;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.result_id);
    // The file name and line pointer choose the wording: both null gives the command line form,
    // both set the form with "my.conf:7".
    for (const bool from_file : {false, true}) {
      int count = 0;
      parse_state state{};
      state.count_ref = &count;
      state.control = CTL_READY;
      state.result_id = r.result_id;
      state.current_arg = arg;
      state.report_mode = 1;
      // Set to something other than null so that the last check can show that the report step
      // clears it; a text of the old result must not remain for the next one.
      state.value.as_text = arg;
      testing::internal::CaptureStderr();
      prepare_or_report(state, from_file ? "my.conf" : nullptr, from_file ? &line : nullptr);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), from_file ? r.file : r.command_line);
      EXPECT_EQ(state.report_mode, 0);
      EXPECT_EQ(state.value.as_text, nullptr);
    }
  }
}

// Without a request nothing is printed: the caller learns of the error only through the return
// value, and parsing goes on with "-a".
TEST(Report, QuietWithoutReportMode) {
  arg_vector args({"p", "--zzz", "-a"});
  parse_state state{};
  state.count_ref = &args.argc;
  state.vector_ref = &args.argv;
  testing::internal::CaptureStderr();
  EXPECT_EQ(arg_parse(state, TABLE), OPT_ERR_UNKNOWN);
  EXPECT_EQ(arg_parse(state, TABLE), 'a');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Answers only item 11, which becomes the prefix of the report instead of "foo".
const char* named_program(int item) {
  return item == 11 ? "veilgate-emacs" : nullptr;
}

TEST(Report, ProgramNameComesFromTheProvider) {
  set_usage_texts(named_program);
  int first = 0;
  const std::string message = report_after_first(TABLE, {"p", "--zzz"}, &first);
  // The provider is shared by the whole process, so it is taken back before the check; otherwise
  // later tests would not find "foo" in their messages.
  set_usage_texts(nullptr);
  EXPECT_EQ(message, "veilgate-emacs: invalid option \"--zzz\"\n");
}

// In "-xa" the unknown 'x' does not end the group: the reporting call returns the 'a' of the same
// element. The message shows the whole element, not just the letter that failed.
TEST(Report, GroupGoesOnAfterAReport) {
  arg_vector args({"p", "-xa"});
  parse_state state{};
  state.count_ref = &args.argc;
  state.vector_ref = &args.argv;
  EXPECT_EQ(arg_parse(state, TABLE), OPT_ERR_UNKNOWN);
  state.report_mode = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(arg_parse(state, TABLE), 'a');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "foo: invalid option \"-xa\"\n");
}

// The exit happens inside the second arg_parse() call, after the message and before "-a" is
// handled. It runs as a death test because it would otherwise end the test program.
TEST(ReportDeathTest, ReportModeTwoEndsWithStatusTwo) {
  auto run = [] {
    arg_vector args({"p", "--zzz", "-a"});
    parse_state state{};
    state.count_ref = &args.argc;
    state.vector_ref = &args.argv;
    arg_parse(state, TABLE);
    state.report_mode = 2;
    arg_parse(state, TABLE);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(2), "^foo: invalid option \"--zzz\"\n$");
}

// A negative count is a mistake of the calling program and not of its user, so it is no result
// code: the first call prints a message and the process dies.
TEST(ReportDeathTest, NegativeCountAborts) {
  auto run = [] {
    int count = -1;
    char** vector = nullptr;
    parse_state state{};
    state.count_ref = &count;
    state.vector_ref = &vector;
    arg_parse(state, TABLE);
  };
  EXPECT_DEATH(run(), "^foo: Ohhhh jeeee: invalid argument for arg_parse\n");
}

}  // namespace
