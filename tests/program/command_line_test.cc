// The command line applied to the request record: the options, their
// values, the --colors rules, and what happens to mistakes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line_words.h"
#include "dialog/request.h"
#include "program/colors.h"
#include "program/command_line.h"
#include "program/startup.h"

namespace {

// Feeds word lists to parse_command_line inside the test process and then inspects the global
// current_request, which the fixture exposes as `r`. Most cases go through parse(), which returns
// the captured stderr, so a single call checks both the stored values and the reported mistakes.
// The record outlives each test, but a parse starts again from the defaults, so table rows don't
// build on one another. The ParseColor tests call parse_color directly and need no record. The
// last test caps the address space, which can't be undone cheaply, so it parses in a child
// process.
class CommandLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A function-local static keeps its value for the life of the process, so a repeated run of
    // the suite, as with --gtest_repeat, does not call startup_init a second time.
    static bool started = false;
    if (!started) startup_init("veilgate-emacs");
    started = true;
    // No configuration file of the user running the tests.
    setenv("XDG_CONFIG_HOME", "/nonexistent/veilgate-test-config", 1);
  }
  // A reference to the global, not a copy: it shows what the latest parse left there, including
  // values from an earlier test until parse() is called again.
  prompt_request& r = current_request;
};

// Two parses in a row: the first fills the record with values unlike the defaults, the second gets
// no words and has to undo them. With the second parse alone, a record that was never reset could
// pass.
TEST_F(CommandLine, NoOptionsLeaveExactlyTheDefaults) {
  // Every option set first, so the defaults have to come back.
  ASSERT_EQ(parse({"-d", "--display=:9", "-T", "/dev/pts/9", "-N", "vt100", "-C", "C", "-M", "C",
                   "-o", "5", "-g", "-W", "77", "--colors=bright-red,red,bold-red", "-a", "beep"}),
            "");
  // Stops the test if the first parse had no effect, since the default checks below would then
  // prove nothing about resetting.
  ASSERT_EQ(r.timeout, 5);

  EXPECT_EQ(parse({}), "");

  using text_member = char* prompt_request::*;
  // Pointers to members let one loop check the text fields; `name` is there only so that a failure
  // says which field it was.
  const struct {
    const char* name;
    text_member member;
  } texts[] = {
      {"title", &prompt_request::title},
      {"description", &prompt_request::description},
      {"error", &prompt_request::error},
      {"prompt", &prompt_request::prompt},
      {"ok", &prompt_request::ok},
      {"notok", &prompt_request::notok},
      {"cancel", &prompt_request::cancel},
      {"pin", &prompt_request::pin},
      {"display", &prompt_request::display},
      {"ttyname", &prompt_request::ttyname},
      {"ttytype", &prompt_request::ttytype},
      {"ttyalert", &prompt_request::ttyalert},
      {"lc_ctype", &prompt_request::lc_ctype},
      {"lc_messages", &prompt_request::lc_messages},
      {"owner_host", &prompt_request::owner_host},
      {"touch_file", &prompt_request::touch_file},
      {"frontend_error_info", &prompt_request::frontend_error_info},
      {"repeat_label", &prompt_request::repeat_label},
      {"repeat_error", &prompt_request::repeat_error},
      {"quality_bar", &prompt_request::quality_bar},
      {"quality_bar_tt", &prompt_request::quality_bar_tt},
      {"genpin_label", &prompt_request::genpin_label},
      {"genpin_tt", &prompt_request::genpin_tt},
      {"default_ok", &prompt_request::default_ok},
      {"default_cancel", &prompt_request::default_cancel},
      {"default_prompt", &prompt_request::default_prompt},
      {"default_pwmngr", &prompt_request::default_pwmngr},
      {"default_cf_visi", &prompt_request::default_cf_visi},
      {"default_tt_visi", &prompt_request::default_tt_visi},
      {"default_tt_hide", &prompt_request::default_tt_hide},
      {"keyinfo", &prompt_request::keyinfo},
      {"invisible_char", &prompt_request::invisible_char},
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.name);
    // Unset means a null pointer, not an empty string: TextOptionsStoreCopies shows that --ttyname
    // with an empty value stores "".
    EXPECT_EQ(r.*text.member, nullptr);
  }

  using number_member = std::int32_t prompt_request::*;
  // Some defaults are not zero (timeout 60, grab 1, owner_uid -1), so merely zeroing the record
  // would fail here.
  const struct {
    const char* name;
    number_member member;
    std::int32_t value;
  } numbers[] = {
      {"pin_len", &prompt_request::pin_len, 0},
      {"password_from_cache", &prompt_request::password_from_cache, 0},
      {"debug", &prompt_request::debug, 0},
      {"timeout", &prompt_request::timeout, 60},
      {"grab", &prompt_request::grab, 1},
      {"owner_pid", &prompt_request::owner_pid, 0},
      {"owner_uid", &prompt_request::owner_uid, -1},
      {"parent_wid", &prompt_request::parent_wid, 0},
      {"user_canceled", &prompt_request::user_canceled, 0},
      {"one_button", &prompt_request::one_button, 0},
      {"pin_repeated", &prompt_request::pin_repeated, 0},
      {"color_fg", &prompt_request::color_fg, COLOR_DEFAULT},
      {"color_fg_bright", &prompt_request::color_fg_bright, 0},
      {"color_bg", &prompt_request::color_bg, COLOR_DEFAULT},
      {"color_alt", &prompt_request::color_alt, COLOR_DEFAULT},
      {"color_alt_bright", &prompt_request::color_alt_bright, 0},
      {"allow_external_password_cache", &prompt_request::allow_external_password_cache, 0},
      {"cache_tried", &prompt_request::cache_tried, 0},
      {"save_to_cache", &prompt_request::save_to_cache, 0},
  };
  for (const auto& number : numbers) {
    SCOPED_TRACE(number.name);
    EXPECT_EQ(r.*number.member, number.value);
  }
  EXPECT_EQ(r.frontend_error, 0u);
  EXPECT_EQ(r.frontend_error_loc, nullptr);
}

// Covers the ways to write a value: after `=`, as the next word, or joined to the short letter.
// Long names may be cut as long as they stay unambiguous: --lc-c and --lc-m differ only in their
// last letter. On repetition the last one wins, also across spellings: `-D:4 --disp :5` leaves
// ":5".
TEST_F(CommandLine, TextOptionsStoreCopies) {
  const struct {
    std::vector<std::string> args;
    char* prompt_request::*member;
    const char* value;
  } rows[] = {
      {{"--display=:1"}, &prompt_request::display, ":1"},
      {{"-D", ":3"}, &prompt_request::display, ":3"},
      {{"--display=:1", "--display=:2"}, &prompt_request::display, ":2"},
      {{"-D:4", "--disp", ":5"}, &prompt_request::display, ":5"},
      {{"--ttyname", "/dev/pts/4"}, &prompt_request::ttyname, "/dev/pts/4"},
      {{"-T/dev/tty1"}, &prompt_request::ttyname, "/dev/tty1"},
      {{"--ttytype=xterm-256color"}, &prompt_request::ttytype, "xterm-256color"},
      {{"-N", "linux"}, &prompt_request::ttytype, "linux"},
      {{"--lc-ctype", "de_DE.UTF-8"}, &prompt_request::lc_ctype, "de_DE.UTF-8"},
      {{"--lc-c", "C"}, &prompt_request::lc_ctype, "C"},
      {{"-M", "fr_FR.UTF-8"}, &prompt_request::lc_messages, "fr_FR.UTF-8"},
      {{"--lc-m=C"}, &prompt_request::lc_messages, "C"},
      {{"--ttyalert", "flash"}, &prompt_request::ttyalert, "flash"},
      {{"-a", "beep", "-a", "none"}, &prompt_request::ttyalert, "none"},
      // A required value is taken even when it looks like an option.
      {{"--display", "-d"}, &prompt_request::display, "-d"},
      {{"--ttyname", ""}, &prompt_request::ttyname, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(parse(row.args), "");
    // An ASSERT leaves the whole test, so the rows after a missing value are not tried.
    ASSERT_NE(r.*row.member, nullptr);
    EXPECT_STREQ(r.*row.member, row.value);
  }
}

// The record owns its copies: the text survives the argument it came from.
TEST_F(CommandLine, TextValueIsACopyOfTheArgument) {
  // Built by hand and not through parse(), whose word storage is gone when it returns; here the
  // argument must stay alive so that it can be overwritten.
  std::string arg = "--display=:8";
  char* argv[] = {const_cast<char*>("veilgate-emacs"), arg.data(), nullptr};
  parse_command_line(2, argv);
  // Same length, so the string is overwritten in place. Had the record kept a pointer to the
  // value, ten characters into the word, it would now read "xx" and not ":8".
  arg.assign(arg.size(), 'x');
  EXPECT_STREQ(r.display, ":8");
}

// Numbers are read as leading decimal digits: "7seconds" gives 7, "010" gives 10 and not octal 8,
// and "0x10" gives 0. For --timeout a 0 becomes -1, while --parent-wid keeps it as 0. 99999999999
// does not fit in 32 bits, so it is reported and the default of 60 stays.
TEST_F(CommandLine, SwitchesAndNumbers) {
  const struct {
    std::vector<std::string> args;
    // Each row lists the four fields even if its option touches one, so a change to a neighbouring
    // field is caught too.
    std::int32_t debug, grab, timeout, parent_wid;
    std::string messages;
  } rows[] = {
      {{"-d"}, 1, 1, 60, 0, ""},
      {{"--debug"}, 1, 1, 60, 0, ""},
      {{"--de"}, 1, 1, 60, 0, ""},
      {{"-g"}, 0, 0, 60, 0, ""},
      {{"--no-global-grab"}, 0, 0, 60, 0, ""},
      {{"-dg"}, 1, 0, 60, 0, ""},
      {{"--timeout", "30"}, 0, 1, 30, 0, ""},
      {{"--ti=45"}, 0, 1, 45, 0, ""},
      {{"-o5"}, 0, 1, 5, 0, ""},
      {{"-o", "7seconds"}, 0, 1, 7, 0, ""},
      {{"--timeout", "0x10"}, 0, 1, -1, 0, ""},  // decimal only: 0, no time-out
      {{"--timeout", "0"}, 0, 1, -1, 0, ""},     // no time-out, kept as -1
      {{"--timeout", "010"}, 0, 1, 10, 0, ""},
      {{"--timeout", "-1"}, 0, 1, -1, 0, ""},
      {{"--parent-wid", "4096"}, 0, 1, 60, 4096, ""},
      {{"-W", "0x20"}, 0, 1, 60, 0, ""},
      {{"--timeout", "99999999999"},
       0,
       1,
       60,
       0,
       "veilgate-emacs: invalid argument for option \"--timeout\"\n"},
      {{"--parent-wid", "-1"},
       0,
       1,
       60,
       0,
       "veilgate-emacs: invalid argument for option \"--parent-wid\"\n"},
      {{"--parent-wid=-1"},
       0,
       1,
       60,
       0,
       "veilgate-emacs: invalid argument for option \"--parent-wid=-1\"\n"},
      {{"--timeout"}, 0, 1, 60, 0, "veilgate-emacs: missing argument for option \"--timeout\"\n"},
      {{"--debug=1"},
       0,
       1,
       60,
       0,
       "veilgate-emacs: option \"--debug=1\" does not expect an argument\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Messages quote the word as typed: `--parent-wid -1` names only the option, `--parent-wid=-1`
    // the option with its value.
    EXPECT_EQ(parse(row.args), row.messages);
    EXPECT_EQ(r.debug, row.debug);
    EXPECT_EQ(r.grab, row.grab);
    EXPECT_EQ(r.timeout, row.timeout);
    EXPECT_EQ(r.parent_wid, row.parent_wid);
  }
}

// Each part may carry bright or bold, with or without a dash and in either case, and the prefixes
// can be stacked: "brightbold-green" is green with the flag set. The flag survives a missing
// colour: in "bright red" the rest starts with a space and names nothing, which gives the default
// colour with bright 1.
TEST_F(CommandLine, Colors) {
  const struct {
    std::vector<std::string> args;
    std::int32_t fg, fg_bright, bg, alt, alt_bright;
  } rows[] = {
      {{"--colors=bright-red,blue,bold-yellow"}, COLOR_RED, 1, COLOR_BLUE, COLOR_YELLOW, 1},
      {{"--colors=Red"}, COLOR_RED, 0, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"--colors=,,white"}, COLOR_DEFAULT, 0, COLOR_DEFAULT, COLOR_WHITE, 0},
      {{"--colors=red"}, COLOR_RED, 0, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"--colors=brightbold-green"}, COLOR_GREEN, 1, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"-c", "BOLDMAGENTA,CYAN,Bright-Black"}, COLOR_MAGENTA, 1, COLOR_CYAN, COLOR_BLACK, 1},
      {{"--colors=none,none,none"}, COLOR_NONE, 0, COLOR_NONE, COLOR_NONE, 0},
      {{"--colors=default,black,default"}, COLOR_DEFAULT, 0, COLOR_BLACK, COLOR_DEFAULT, 0},
      // Only the start of a word is read; a word that names nothing is the default.
      {{"--colors=redish,blueberry,whitewash"}, COLOR_RED, 0, COLOR_BLUE, COLOR_WHITE, 0},
      {{"--colors=purple,re,"}, COLOR_DEFAULT, 0, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"--colors=bold"}, COLOR_DEFAULT, 1, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"--colors=bright red"}, COLOR_DEFAULT, 1, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      {{"--colors", ""}, COLOR_DEFAULT, 0, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      // The background has no bright flag, so a prefix hides its colour.
      {{"--colors=,bright-blue"}, COLOR_DEFAULT, 0, COLOR_DEFAULT, COLOR_DEFAULT, 0},
      // Beyond the third part nothing is read.
      {{"--colors=red,green,blue,white"}, COLOR_RED, 0, COLOR_GREEN, COLOR_BLUE, 0},
      // A second --colors replaces only the parts it has.
      {{"--colors=red,green,bright-blue", "--colors=white"},
       COLOR_WHITE,
       0,
       COLOR_GREEN,
       COLOR_BLUE,
       1},
      {{"--colors=bright-red,green,blue", "--colors=,cyan"},
       COLOR_DEFAULT,
       0,
       COLOR_CYAN,
       COLOR_BLUE,
       0},
  };
  // In the two-option rows, a part that is present but empty still counts: ",cyan" puts the
  // foreground back to the default and clears its flag, while the absent third part leaves blue
  // alone.
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(parse(row.args), "");
    EXPECT_EQ(r.color_fg, row.fg);
    EXPECT_EQ(r.color_fg_bright, row.fg_bright);
    EXPECT_EQ(r.color_bg, row.bg);
    EXPECT_EQ(r.color_alt, row.alt);
    EXPECT_EQ(r.color_alt_bright, row.alt_bright);
  }
}

TEST(ParseColor, ReturnsTheTextAfterTheFirstComma) {
  // Starting at -7 shows that the flag is really written; an untouched one could not pass for 1.
  std::int32_t color = -7;
  std::int32_t bright = -7;
  const char text[] = "bold-cyan,x,y";
  // "bold-cyan," is 10 characters long, so the result points at "x,y": the second comma is left
  // for whoever reads the next part.
  EXPECT_EQ(parse_color(text, &color, &bright), text + 10);
  EXPECT_EQ(color, COLOR_CYAN);
  EXPECT_EQ(bright, 1);

  // Without a comma there is no next part, hence null. The flag was 1 from the call before, so 0
  // shows that a plain colour clears it.
  EXPECT_EQ(parse_color("green", &color, &bright), nullptr);
  EXPECT_EQ(color, COLOR_GREEN);
  EXPECT_EQ(bright, 0);

  const char empty_part[] = ",";
  // The result points at the terminating zero: an empty next part, which is not the same as null.
  // The text is a named array because the addresses of two equal literals need not match.
  EXPECT_EQ(parse_color(empty_part, &color, nullptr), empty_part + 1);
  EXPECT_EQ(color, COLOR_DEFAULT);
}

// Null means the part is absent and leaves both outputs alone, unlike empty text, which stores the
// default. A shorter second --colors keeps the later parts in the same way.
TEST(ParseColor, NoTextChangesNothing) {
  std::int32_t color = COLOR_MAGENTA;
  std::int32_t bright = 1;
  EXPECT_EQ(parse_color(nullptr, &color, &bright), nullptr);
  EXPECT_EQ(color, COLOR_MAGENTA);
  EXPECT_EQ(bright, 1);
}

TEST(ParseColor, WithoutABrightFlagPrefixesAreNotSkipped) {
  // Begins at a value other than the expected one, so the default has to be written: "bright-red"
  // is matched from its first letter when no flag is passed, and no colour starts that way.
  std::int32_t color = COLOR_NONE;
  EXPECT_EQ(parse_color("bright-red", &color, nullptr), nullptr);
  EXPECT_EQ(color, COLOR_DEFAULT);
  EXPECT_EQ(parse_color("YELLOW", &color, nullptr), nullptr);
  EXPECT_EQ(color, COLOR_YELLOW);
}

// A plain word, `--` and a lone `-` each stop the parse without a message, and what follows is
// ignored: the timeout stays 60, and the `-d` after `-` leaves debug at 0.
TEST_F(CommandLine, APlainArgumentEndsTheOptions) {
  EXPECT_EQ(parse({"-d", "extra", "--timeout", "5"}), "");
  EXPECT_EQ(r.debug, 1);
  EXPECT_EQ(r.timeout, 60);

  EXPECT_EQ(parse({"--", "--timeout", "5"}), "");
  EXPECT_EQ(r.timeout, 60);

  EXPECT_EQ(parse({"-", "-d"}), "");
  EXPECT_EQ(r.debug, 0);
}

// Every mistake is reported with the program name in front, and the options
// after it still take effect.
TEST_F(CommandLine, MistakesAreReportedAndParsingGoesOn) {
  // Bad words are quoted whole, even if only one letter in a group is wrong ("-dxg"), but cut at
  // 50 characters: `--` and 48 of the 60 z's. "--tty" is ambiguous because ttyname, ttytype and
  // ttyalert share it. An empty value after `=` counts as missing, though an empty separate word
  // is accepted.
  const struct {
    std::vector<std::string> args;
    std::string messages;
  } rows[] = {
      {{"--frobnicate"}, "veilgate-emacs: invalid option \"--frobnicate\"\n"},
      {{"--frobnicate=3"}, "veilgate-emacs: invalid option \"--frobnicate=3\"\n"},
      {{"-x"}, "veilgate-emacs: invalid option \"-x\"\n"},
      {{"-dxg"}, "veilgate-emacs: invalid option \"-dxg\"\n"},
      {{"--tty=x"}, "veilgate-emacs: option \"--tty=x\" is ambiguous\n"},
      {{"--d"}, "veilgate-emacs: option \"--d\" is ambiguous\n"},
      {{"--Debug"}, "veilgate-emacs: invalid option \"--Debug\"\n"},
      {{"--display="}, "veilgate-emacs: missing argument for option \"--display=\"\n"},
      {{"--hel"}, "veilgate-emacs: invalid option \"--hel\"\n"},
      {{"--" + std::string(60, 'z')},
       "veilgate-emacs: invalid option \"--" + std::string(48, 'z') + "\"\n"},
      {{"--frobnicate", "-y", "--no-such"},
       "veilgate-emacs: invalid option \"--frobnicate\"\n"
       "veilgate-emacs: invalid option \"-y\"\n"
       "veilgate-emacs: invalid option \"--no-such\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = row.args;
    // Also shows that a mistake does not swallow the next word: if it took --timeout, the 7 would
    // be a plain argument and the timeout would stay 60.
    args.insert(args.end(), {"--timeout", "7"});
    EXPECT_EQ(parse(args), row.messages);
    EXPECT_EQ(r.timeout, 7);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. That query sits in its
// own nested #if because a preprocessor that lacks it could not parse the expression.
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// Caps the address space a little above what the process uses now, so that
// a copy of a large value cannot be had.
void leave_little_address_space() {
  unsigned long pages = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  // Aborting ends the child by a signal, so a failed setup can't be mistaken for the expected exit
  // with status 1.
  if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::abort();
  std::fclose(statm);
  // The first number in statm is the total size in pages. The cap adds 16 MiB to it, far less than
  // a second copy of the 64 MiB value needs, but some room for small allocations.
  const rlim_t limit = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (16UL << 20);
  // The hard limit is lowered too, and an unprivileged process can't raise it again, so call this
  // only in a process that is about to end.
  const rlimit cap = {limit, limit};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::abort();
}

TEST_F(CommandLine, ValueThatCannotBeCopiedEndsWithStatus1) {
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer needs more address space";
  // Built before the cap: only the copy of the value may fail.
  std::string display = "--display=" + std::string(64UL << 20, ':');
  // Points into the string itself, so no further large copy is made before the parse.
  char* argv[] = {const_cast<char*>("veilgate-emacs"), display.data(), nullptr};
  // The statement runs in a child, which keeps the cap away from the other tests. If the parse
  // returns after all, exit(0) gives the wrong status and the test fails; the anchored pattern
  // allows no other output on stderr.
  EXPECT_EXIT(
      {
        leave_little_address_space();
        parse_command_line(2, argv);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "^veilgate-emacs: Cannot allocate memory\n$");
}

}  // namespace
