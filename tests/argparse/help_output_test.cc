// Golden output of the printers: through the output sink in this process
// where the printer returns, and in a child process (sink or real streams)
// where it ends the process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "argparse/argparse.h"
#include "argparse/help_output.h"
#include "child_process.h"
#include "parse_helpers.h"

namespace {

// What print_version() writes when no text provider is set. BuiltInsEndTheProcess expects the same
// text from --version on the real stdout.
const char DEFAULT_VERSION[] =
    "foo 0.0\n"
    "Copyright (C) <year> <name of the copyright holder>\n"
    "Licensed under the GNU General Public License, version 2 or any later version; read it at "
    "<https://www.gnu.org/licenses/>.\n"
    "You are free to change this software and to pass it on.\n"
    "It comes with no warranty at all, as far as the law allows.\n";

// The sink is a plain function without a context argument, so it finds the running test's events
// through this pointer. It is null outside a SinkTest.
std::vector<sink_event>* recorded = nullptr;

// A null text is the flush signal; it is stored as an event with an empty string, since
// std::string cannot be built from null.
void recording_sink(int stream, const char* text) {
  recorded->push_back({stream, text == nullptr, text != nullptr ? text : ""});
}

// Installs the recording sink for one test and removes it again.
class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the sink is installed, and reset in TearDown() after the sink is removed, so that
    // recording_sink() never follows a null pointer.
    recorded = &events_;
    set_output_sink(recording_sink);
  }
  void TearDown() override {
    set_output_sink(nullptr);
    // The text provider is global as well; left in place it would change the default texts that
    // later tests in this process expect.
    set_usage_texts(nullptr);
    recorded = nullptr;
  }
  std::vector<sink_event> events_;
};

TEST_F(SinkTest, EmitStringsCountsBytesAndKeepsTheStream) {
  // 2 + 0 + 3 bytes: the accented letter takes two in UTF-8. The stream arguments 0 and 1 reach
  // the sink as streams 1 and 2, and the null pointer ends the list.
  EXPECT_EQ(emit_strings(0, "ab", "", "c\xc3\xa9", nullptr), 5U);
  EXPECT_EQ(emit_strings(1, "x", nullptr), 1U);
  emit_flush(1);
  // One event for each string, the empty one included, makes four, and the flush is the fifth at
  // index 4.
  ASSERT_EQ(events_.size(), 5U);
  EXPECT_EQ(sink_text(events_, 1), "abc\xc3\xa9");
  EXPECT_EQ(sink_text(events_, 2), "x");
  EXPECT_EQ(events_[4].stream, 2);
  EXPECT_TRUE(events_[4].flush);
}

TEST_F(SinkTest, VersionWithDefaults) {
  print_version();
  EXPECT_EQ(sink_text(events_, 1), DEFAULT_VERSION);
  EXPECT_EQ(sink_text(events_, 2), "");
  ASSERT_FALSE(events_.empty());
  EXPECT_TRUE(events_.back().flush);
  EXPECT_EQ(events_.back().stream, 1);
}

// Items left null fall back to their default or are left out. 21 and 22 stay null between 20 and
// 23, which shows that a gap does not hide the later extra lines.
const char* full_texts(int item) {
  switch (item) {
    case 10:
      return "Licence: L";
    case 11:
      return "prog";
    case 12:
      return "pkg";
    case 13:
      return "1.2";
    case 14:
      return "Copyright 2026 Someone";
    case 15:
      return "No warranty.\n";
    case 18:
      return "Trailer.\n";
    case 20:
      return "Extra one";
    case 23:
      return "Extra four";
    case 31:
      return "Tail A.";
    case 39:
      return "Tail B.\n";
    default:
      return nullptr;
  }
}

TEST_F(SinkTest, VersionWithEveryItem) {
  set_usage_texts(full_texts);
  print_version();
  // The single lines and the extra lines get a line feed added, while items 15, 18, 31 and 39 are
  // written as they are. That is why "Tail A." and "Tail B." share a line.
  EXPECT_EQ(sink_text(events_, 1),
            "prog (pkg) 1.2\n"
            "Extra one\n"
            "Extra four\n"
            "Copyright 2026 Someone\n"
            "Licence: L\n"
            "No warranty.\n"
            "Trailer.\n"
            "Tail A.Tail B.\n");
}

const char* empty_texts(int item) {
  return item == 12 || item == 11 ? "" : nullptr;
}

TEST_F(SinkTest, EmptyProviderTextsCount) {
  set_usage_texts(empty_texts);
  // An empty string from the provider is an answer and is kept; only null brings the default, as
  // for item 13. Item 112 has neither, so the result is null.
  EXPECT_STREQ(usage_text(11), "");
  EXPECT_STREQ(usage_text(13), "0.0");
  EXPECT_EQ(usage_text(12 + 100), nullptr);
  print_version();
  // The empty name, a blank, the empty package in its parentheses, then the default number: 8
  // characters with the line feed. With a null package the parentheses are gone too, as in
  // DEFAULT_VERSION.
  EXPECT_EQ(sink_text(events_, 1).substr(0, 8), " () 0.0\n");
}

TEST_F(SinkTest, UsageLevelZeroAndUnknownLevelsReturn) {
  set_usage_texts(full_texts);
  // Only level 0 writes the line. Levels 3 and -1 must add nothing to it and must return, as the
  // checks below run in this same process.
  print_usage(0);
  print_usage(3);
  print_usage(-1);
  EXPECT_EQ(sink_text(events_, 2), "prog 1.2; Copyright 2026 Someone\n");
  EXPECT_EQ(sink_text(events_, 1), "");
  ASSERT_FALSE(events_.empty());
  EXPECT_TRUE(events_.back().flush);
  EXPECT_EQ(events_.back().stream, 2);
}

// The rows of the parser's own options as the help text lists them after
// the program's, with their texts at `column`.
std::string builtin_rows(std::size_t column, bool with_version = true) {
  // Each names string ends in the three blanks that separate it from its text, so its size is the
  // first column where the text can start.
  const struct {
    const char* names;
    const char* text;
  } rows[] = {{" -h, --help   ", "Show this help and exit"},
              {"     --version   ", "Show the version and exit"},
              {"     --warranty   ", "Show the licence notice and exit"},
              {"     --dump-options   ", "List the long option names and exit"}};
  std::string out;
  for (const auto& row : rows) {
    if (!with_version && std::string(row.names).find("version") != std::string::npos) continue;
    const std::string names = row.names;
    out += names;
    // A names part that just fits stays on the line. At column 22 the 22 characters of
    // --dump-options are followed directly by the text; at column 20 the text moves to a line of
    // its own, indented by 20.
    if (names.size() > column)
      out += "\n" + std::string(column, ' ');
    else
      out += std::string(column - names.size(), ' ');
    out += std::string(row.text) + "\n";
  }
  return out;
}

// The two rows of the listing's reference example.
const option_spec DEBUG_DISPLAY[] = {
    {'d', "debug", ARG_NONE, "Turn on debugging output"},
    {'D', "display", ARG_STRING, "|DISPLAY|Set the X display"},
    {0, nullptr, 0, nullptr},
};

TEST(HelpOutput, ReferenceListing) {
  // print_help() ends the process, so it runs in a child, and the sink events come back to the
  // parent.
  const child_outcome c = run_in_child([] { print_help(DEBUG_DISPLAY, 0); }, true);
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 0);
  // The texts start at the widest name part plus 10: five columns for the short option, two dashes
  // and three blanks. "display DISPLAY" has 15 characters, which gives column 25.
  EXPECT_EQ(sink_text(c.sink, 1),
            "Options:\n"
            " -d, --debug             Turn on debugging output\n"
            " -D, --display DISPLAY   Set the X display\n" +
                builtin_rows(25));
  EXPECT_EQ(sink_text(c.sink, 2), "");
  ASSERT_FALSE(c.sink.empty());
  EXPECT_TRUE(c.sink.back().flush);
  EXPECT_EQ(c.out, "");  // with a sink, nothing reaches the streams
}

std::string listing_of(const option_spec* table, std::uint32_t control = 0) {
  const child_outcome c = run_in_child([&] { print_help(table, control); }, true);
  EXPECT_EQ(c.status, 0);
  return sink_text(c.sink, 1);
}

TEST(HelpOutput, ColumnRules) {
  // Each row tries one rule of the layout. 300 and 301 are codes that show no short option, "|=N|"
  // glues the value name to the long name, and "|F" without a closing bar is all value name and no
  // text.
  const option_spec table[] = {
      {'a', "all", ARG_NONE, "Two lines\nof help\n"},
      {'n', "count", ARG_INT, "|=N|Glued value name"},
      {300, "no-short", ARG_NONE, "Long form only"},
      {'x', nullptr, ARG_NONE, "Short form only"},
      {'y', nullptr, ARG_STRING, "|=Y|Short form with a value name"},
      {'z', "quiet", ARG_NONE, nullptr},
      {'w', "this-name-is-far-too-long-to-count!", ARG_NONE, "Text on its own line"},
      {301, "unclosed", ARG_STRING, "|F"},
      {0, nullptr, 0, nullptr},
  };
  // Widest counted name part: "unclosed F" (10), so texts start at column 20.
  const std::string sp(20, ' ');
  // substr(n) drops the n columns the names have used: " -a, --all" is 10 wide, so 10 blanks
  // remain before column 20. The 35-character name is not counted for the width, so its text goes
  // on the next line.
  EXPECT_EQ(listing_of(table),
            "Options:\n"
            " -a, --all" +
                sp.substr(10) + "Two lines\n" + sp +
                "of help\n"
                " -n, --count=N" +
                sp.substr(14) +
                "Glued value name\n"
                "     --no-short" +
                sp.substr(15) +
                "Long form only\n"
                " -x" +
                sp.substr(3) +
                "Short form only\n"
                " -y =Y" +
                sp.substr(6) +
                "Short form with a value name\n"
                " -z, --quiet" +
                sp.substr(12) +
                "\n"
                " -w, --this-name-is-far-too-long-to-count!   \n" +
                sp +
                "Text on its own line\n"
                "     --unclosed F   \n" +
                builtin_rows(20));
}

TEST(HelpOutput, NameOfExactly34CountsAnd35DoesNot) {
  const std::string name34(34, 'a');
  const std::string name35(35, 'b');
  const option_spec counted[] = {{300, name34.c_str(), ARG_NONE, "T"}, {0, nullptr, 0, nullptr}};
  // 34 + 10 puts the texts at column 44, for the parser's own rows as well.
  EXPECT_EQ(listing_of(counted), "Options:\n     --" + name34 + "   T\n" + builtin_rows(44));
  const option_spec too_long[] = {
      {300, name35.c_str(), ARG_NONE, "T"}, {'q', "q", ARG_NONE, "U"}, {0, nullptr, 0, nullptr}};
  // With the 35-character name left out, "q" is the widest: 1 + 10 = 11. All of the parser's own
  // rows are wider than that, so each of their texts goes on a second line.
  EXPECT_EQ(listing_of(too_long), "Options:\n     --" + name35 + "   \n" + std::string(11, ' ') +
                                      "T\n -q, --q   U\n" + builtin_rows(11));
}

TEST(HelpOutput, HeaderRows) {
  // A text that begins with "@" is a header and not an option. One in the first row takes the
  // place of the usual "Options:" line, and headers do not count for the column: "verbose" gives 7
  // + 10 = 17.
  const option_spec table[] = {
      {1, nullptr, 0, "@Commands:\n"},
      {'c', "check", ARG_NONE, "Check"},
      {2, nullptr, 0, "@"},
      {3, nullptr, 0, "@\nOptions:\nmore"},
      {'v', "verbose", ARG_NONE, "Verbose"},
      {0, nullptr, 0, nullptr},
  };
  // The bare "@" and the line feed that opens the next header together give a single empty line.
  // The header without a final line feed gets one.
  EXPECT_EQ(listing_of(table),
            "Commands:\n"
            " -c, --check     Check\n"
            "\n"
            "Options:\n"
            "more\n"
            " -v, --verbose   Verbose\n" +
                builtin_rows(17));
}

TEST(HelpOutput, SingleDashNoteAndTablesWithoutHelp) {
  EXPECT_EQ(listing_of(DEBUG_DISPLAY, CTL_SINGLE_DASH),
            "Options:\n"
            " -d, --debug             Turn on debugging output\n"
            " -D, --display DISPLAY   Set the X display\n" +
                builtin_rows(25) + "\n(A single dash may be used instead of the double ones)\n");
  // A table without help texts lists only the parser's own options, at
  // their own column; without --version when the program turned it off.
  const option_spec no_help[] = {
      {'d', "debug", ARG_NONE, nullptr}, {'e', "echo", ARG_NONE, "Echo"}, {0, nullptr, 0, nullptr}};
  // The second row has a text, yet the table is not listed, because the first row has none. A null
  // text further down does not do this: in ColumnRules the row of -z is still shown. Column 22 is
  // "dump-options", 12 + 10.
  EXPECT_EQ(listing_of(no_help), "Options:\n" + builtin_rows(22));
  // The zero code and null name end the table even though this row carries a text. Without
  // --version the column stays 22, as --dump-options is the widest row either way.
  const option_spec empty[] = {{0, nullptr, 0, "not a row"}};
  EXPECT_EQ(listing_of(empty, CTL_NO_VERSION), "Options:\n" + builtin_rows(22, false));
}

const char* help_texts(int item) {
  switch (item) {
    case 11:
      return "prog";
    case 13:
      return "2.0";
    case 19:
      return "Report bugs to the tracker.\n";
    case 40:
      return "Usage: prog [options]";
    case 41:
      return "Does things.";
    case 42:
      return "1";
    default:
      return nullptr;
  }
}

TEST(HelpOutput, UsageLineDescriptionAndFooter) {
  const child_outcome c = run_in_child(
      [] {
        // Set inside the child, so the provider is gone with it and the parent needs no cleanup.
        set_usage_texts(help_texts);
        print_help(DEBUG_DISPLAY, 0);
      },
      true);
  EXPECT_EQ(c.status, 0);
  const std::string out = sink_text(c.sink, 1);
  // rfind() with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(out.rfind("Usage: prog [options]\nDoes things.\n\nOptions:\n -d, --debug", 0), 0u)
      << out;
  const std::string tail =
      "Set the X display\n" + builtin_rows(25) + "\nReport bugs to the tracker.\n";
  // Must stop the test here: with a shorter output the subtraction below would wrap around and
  // substr() would throw.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(sink_text(c.sink, 2), "");
}

// A program's own usage lines open the help text instead of the short one.
TEST(HelpOutput, HelpUsageLines) {
  const child_outcome c = run_in_child(
      [] {
        // Item 40 still has its short usage line through help_texts(), so the test shows that item
        // 43 is preferred. The lambda captures nothing, which lets it pass as a plain function
        // pointer.
        set_usage_texts([](int item) -> const char* {
          return item == 43 ? "Usage: prog [OPTION]...\n  or:  prog --other\n" : help_texts(item);
        });
        print_help(DEBUG_DISPLAY, 0);
      },
      true);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(sink_text(c.sink, 1).rfind(
                "Usage: prog [OPTION]...\n  or:  prog --other\nDoes things.\n\n", 0),
            0u);
}

TEST(HelpOutput, HelpThroughRealStreams) {
  const child_outcome c = run_in_child(
      [] {
        set_usage_texts(help_texts);
        print_help(DEBUG_DISPLAY, 0);
      },
      false);
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out.rfind("Usage: prog [options]\n", 0), 0u);
  EXPECT_NE(c.out.find(" -D, --display DISPLAY   Set the X display\n"), std::string::npos);
}

// Output that does not reach its reader fails the program, with the
// reason; the same texts into a working pipe end with status 0 above.
TEST(HelpOutput, WriteErrorGivesStatus1) {
  // Every write to /dev/full fails with ENOSPC, which gives a repeatable write error; a system
  // without the device skips the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const struct {
    const char* name;
    void (*print)();
  } printers[] = {
      {"help", [] { print_help(DEBUG_DISPLAY, 0); }},
      {"version",
       [] {
         // print_version() returns, unlike the other printers here, so the exit is asked for
         // separately. It asks for status 0 and must still end with 1, because the output was
         // lost.
         print_version();
         emit_exit(0);
       }},
      {"warranty", [] { print_warranty(); }},
      {"option names", [] { print_option_names(DEBUG_DISPLAY); }},
  };
  for (const auto& printer : printers) {
    SCOPED_TRACE(printer.name);
    const child_outcome c = run_in_child(
        [&] {
          set_usage_texts(help_texts);
          // 126 differs from the expected 1 and from CHILD_BODY_RETURNED, so a failed redirection
          // is not taken for a reported write error. _Exit() also skips the exit handlers and the
          // flushing of the streams.
          if (freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(126);
          printer.print();
        },
        false);
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "prog: write error: No space left on device\n");
  }
}

TEST(HelpOutput, Warranty) {
  const child_outcome c = run_in_child([] { print_warranty(); }, false);
  EXPECT_EQ(c.status, 0);
  // usage_text() is called in the parent, which has no provider set, so both sides use the default
  // text. It ends in its own line feed and the printer adds another, hence the empty line checked
  // next.
  EXPECT_EQ(c.out, std::string(usage_text(16)) + "\n");
  EXPECT_EQ(c.out.substr(c.out.size() - 2), "\n\n");
  EXPECT_NE(c.out.find("version 2"), std::string::npos);
  EXPECT_NE(c.out.find("MERCHANTABILITY"), std::string::npos);
  EXPECT_EQ(c.err, "");
}

TEST(HelpOutput, DumpOptions) {
  // Two rows must stay out of the list: -b, which has no long name, and the one marked
  // SPEC_IGNORE. The table's names come first, then the parser's own in alphabetical order.
  const option_spec table[] = {
      {'a', "alpha", ARG_NONE, nullptr},
      {'b', nullptr, ARG_NONE, nullptr},
      {300, "long-only", ARG_STRING, nullptr},
      {'s', "secret-switch", ARG_NONE | SPEC_IGNORE, nullptr},
      {0, nullptr, 0, nullptr},
  };
  const child_outcome c = run_in_child([&] { print_option_names(table); }, true);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(sink_text(c.sink, 1),
            "--alpha\n--long-only\n--dump-options\n--help\n--version\n--warranty\n");
}

TEST(HelpOutput, UsageLevels) {
  const child_outcome one = run_in_child(
      [] {
        set_usage_texts(help_texts);
        print_usage(1);
      },
      false);
  // Level 1 is the answer to a wrong call: the usage line goes to stderr and the status is 2.
  // Level 2 ends with 0 and adds the description on stdout.
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.err, "Usage: prog [options]\n");
  EXPECT_EQ(one.out, "");

  const child_outcome two = run_in_child(
      [] {
        set_usage_texts(help_texts);
        print_usage(2);
      },
      false);
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, "Usage: prog [options]\n");
  EXPECT_EQ(two.out, "Does things.\n");

  // Defaults: empty usage line (no newline either), empty description.
  const child_outcome plain_one = run_in_child([] { print_usage(1); }, true);
  EXPECT_EQ(plain_one.status, 2);
  EXPECT_EQ(sink_text(plain_one.sink, 2), "");
  const child_outcome plain_two = run_in_child([] { print_usage(2); }, true);
  EXPECT_EQ(plain_two.status, 0);
  // The empty description still gets its line feed, while the empty usage line on stderr gets
  // none.
  EXPECT_EQ(sink_text(plain_two.sink, 1), "\n");
  EXPECT_EQ(sink_text(plain_two.sink, 2), "");
}

// The built-ins as arg_parse reaches them, on the real streams.
struct builtin_case {
  const char* name;
  const option_spec* table;
  std::vector<std::string> elements;
  std::uint32_t control;
  // Only this beginning of stdout is compared, so a help case need not repeat the whole listing.
  std::string out_begins;
};

const option_spec ALPHA[] = {{'a', "alpha", ARG_NONE, "Alpha"}, {0, nullptr, 0, nullptr}};
// "--help" abbreviates both names, which would be ambiguous if the built-in did not come first.
const option_spec HELP_PREFIXES[] = {
    {'x', "helpx", ARG_NONE, "X"}, {'y', "helpy", ARG_NONE, "Y"}, {0, nullptr, 0, nullptr}};

TEST(HelpOutput, BuiltInsEndTheProcess) {
  const std::string help_begin = "Options:\n -";
  // In "-a?" the first call returns -a and the second reaches the "?". With CTL_NO_VERSION the
  // name dump still has --version, although the help listing leaves it out.
  const builtin_case cases[] = {
      {"--help", ALPHA, {"p", "--help"}, 0, help_begin},
      {"-h", ALPHA, {"p", "-h"}, 0, help_begin},
      {"-? at the end of a group", ALPHA, {"p", "-a?"}, 0, help_begin},
      {"--help beats an ambiguous abbreviation", HELP_PREFIXES, {"p", "--help"}, 0, help_begin},
      {"--version", ALPHA, {"p", "--version"}, 0, DEFAULT_VERSION},
      {"--warranty", ALPHA, {"p", "--warranty"}, 0, "This program is free software"},
      {"--dump-options with version off",
       ALPHA,
       {"p", "--dump-options"},
       CTL_NO_VERSION,
       "--alpha\n--dump-options\n--help\n--version\n--warranty\n"},
  };
  for (const auto& bc : cases) {
    SCOPED_TRACE(bc.name);
    const child_outcome c = run_in_child(
        [&] {
          arg_vector args(bc.elements);
          parse_state state{};
          // The state holds only pointers to the count and the vector, so args must live as long
          // as the loop.
          state.count_ref = &args.argc;
          state.vector_ref = &args.argv;
          state.control = bc.control;
          // A built-in ends the process inside arg_parse(). If none does, the loop runs out, the
          // body returns, and the child's status is CHILD_BODY_RETURNED instead of 0.
          while (arg_parse(state, bc.table) > 0) {
          }
        },
        false);
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out.substr(0, bc.out_begins.size()), bc.out_begins);
    EXPECT_EQ(c.err, "");
  }
}

TEST(HelpOutput, HelpAsAnExactTableNameIsNoBuiltIn) {
  // A table entry with the exact name takes the option over from the parser: both spellings give
  // the table's code 'H'. This runs in the test process itself, which the built-in help would end.
  const option_spec table[] = {{'H', "help", ARG_NONE, nullptr}, {0, nullptr, 0, nullptr}};
  const parse_run run = parse_all(table, {"p", "--help", "-H"}, 0);
  EXPECT_EQ(run.results, (std::vector<std::string>{"'H'", "'H'"}));
}

}  // namespace
