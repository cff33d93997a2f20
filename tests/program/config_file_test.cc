// The configuration file: where it is looked for, what its lines do to the
// request record and the dialog route, how each bad line is reported, and
// that the command line wins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command_line_words.h"
#include "dialog/request.h"
#include "emacs/emacs_dialog.h"
#include "memory_scan.h"
#include "program/command_line.h"
#include "program/config_file.h"
#include "program/startup.h"
#include "route/dialog_route.h"
#include "route/prompt_hook.h"
#include "temp_dir.h"

namespace {

// Writes configuration files into a temporary directory, points the environment at them and checks
// what a parse then leaves in the request record, in the dialog route's globals and on stderr.
// SetUp prepares the directory but no file, so a test chooses its own content with write_config
// before it calls parse(). The record and the fallback mode are global and outlive the fixture,
// which is why TearDown resets them.
class ConfigFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Keeps startup_init to one call per process, also when the suite is repeated.
    static bool started = false;
    if (!started) startup_init("veilgate-emacs");
    started = true;
  }
  void SetUp() override {
    config_dir = tmp.path() + "/veilgate-emacs";
    config_path = config_dir + "/config";
    // The directory must exist before write_config runs, since an ofstream creates files but not
    // directories.
    mkdir(config_dir.c_str(), 0700);
    setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    // Keeps the fallback search out of the real home directory. This one does not exist until a
    // test creates it.
    setenv("HOME", (tmp.path() + "/home").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    // Parsing with --no-config puts the globals back to their defaults without reading a file.
    parse({"--no-config"});
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next parse. A second call replaces the earlier content.
  void write_config(const std::string& text) const { std::ofstream(config_path) << text; }

  temp_dir tmp;
  std::string config_dir;
  std::string config_path;
  prompt_request& r = current_request;
};

TEST_F(ConfigFile, OptionsOfTheFileAreApplied) {
  // Also covers the line syntax: comments and blank lines are skipped, spaces around the name and
  // value are dropped, quotes are removed, and a switch stands alone.
  write_config(
      "# veilgate-emacs\n"
      "\n"
      "timeout 30\n"
      "   fallback   terminal  \n"
      "ttyname \"/dev/tty\"\n"
      "colors bright-red,blue\n"
      "debug\n");
  EXPECT_EQ(parse({}), "");
  EXPECT_EQ(r.timeout, 30);
  EXPECT_EQ(dialog_fallback_mode, dialog_fallback::terminal);
  // The handler is route_dialog with and without a fallback; only dialog_fallback_mode tells the
  // two apart.
  EXPECT_EQ(active_prompt_handler, route_dialog);
  ASSERT_NE(r.ttyname, nullptr);
  EXPECT_STREQ(r.ttyname, "/dev/tty");
  EXPECT_EQ(r.color_fg, COLOR_RED);
  EXPECT_EQ(r.color_fg_bright, 1);
  EXPECT_EQ(r.color_bg, COLOR_BLUE);
  EXPECT_EQ(r.debug, 1);

  // The command line wins over the file.
  EXPECT_EQ(parse({"-o", "5", "--fallback=none", "--ttyname", "/dev/pts/3"}), "");
  EXPECT_EQ(r.timeout, 5);
  EXPECT_EQ(dialog_fallback_mode, dialog_fallback::none);
  EXPECT_EQ(active_prompt_handler, route_dialog);
  EXPECT_EQ(emacs_prompt_state(), EMACS_PROMPT_STATE_EMACS);
  EXPECT_STREQ(r.ttyname, "/dev/pts/3");

  // Every parse starts from the defaults: no file, no fallback.
  EXPECT_EQ(parse({"--no-config"}), "");
  EXPECT_EQ(r.timeout, DEFAULT_TIMEOUT_SECONDS);
  EXPECT_EQ(r.ttyname, nullptr);
  EXPECT_EQ(active_prompt_handler, route_dialog);
  EXPECT_EQ(emacs_prompt_state(), EMACS_PROMPT_STATE_EMACS);
}

TEST_F(ConfigFile, EachBadLineIsReportedWithItsNumberAndPassedOver) {
  write_config(
      "timeout 12\n"
      "frobnicate yes\n"
      "timeout abc\n"
      "fallback sometimes\n"
      "timeout\n"
      "debug please\n"
      "config /elsewhere\n"
      "help\n"
      "time 9\n"
      "falback terminal\n"
      "fallback terminal\n");
  const std::string prefix = "veilgate-emacs: " + config_path + ":";
  EXPECT_EQ(parse({}),
            prefix + "2: unknown option \"frobnicate\"\n" + prefix +
                "3: timeout \"abc\" is not a value it takes: use a whole number of seconds (0 or "
                "less: no time-out)\n" +
                prefix +
                "4: fallback \"sometimes\" is not a value it takes: use none or terminal\n" +
                prefix + "5: missing argument\n" + prefix + "6: argument not expected\n" + prefix +
                "7: unknown option \"config\"\n" + prefix + "8: unknown option \"help\"\n" +
                prefix + "9: unknown option \"time\"\n" + prefix +
                "10: unknown option \"falback\" (did you mean \"fallback\"?)\n");
  EXPECT_EQ(r.timeout, 12);
  EXPECT_EQ(dialog_fallback_mode, dialog_fallback::terminal);
}

// A value an option does not take is reported with the option, the value and
// what the option takes, and the line is passed over.
TEST_F(ConfigFile, BadValuesNameTheOptionTheValueAndWhatIsAllowed) {
  const struct {
    const char* line;
    const char* said;
  } rows[] = {
      {"timeout abc",
       "timeout \"abc\" is not a value it takes: use a whole number of seconds (0 or less: no "
       "time-out)"},
      {"timeout 3O",
       "timeout \"3O\" is not a value it takes: use a whole number of seconds (0 or less: no "
       "time-out)"},
      {"fallback termnial", "fallback \"termnial\" is not a value it takes: use none or terminal"},
      {"greeting-wait 2.5",
       "greeting-wait \"2.5\" is not a value it takes: use a whole number of seconds (less than "
       "0: no limit)"},
      {"parent-wid -3",
       "parent-wid \"-3\" is not a value it takes: use a whole number from 0 to 4294967295"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    write_config(std::string("timeout 12\n") + row.line + "\n");
    EXPECT_EQ(parse({}), "veilgate-emacs: " + config_path + ":2: " + row.said + "\n");
    EXPECT_EQ(r.timeout, 12);
  }
  write_config("");
  EXPECT_EQ(parse({"--fallback", "termnial"}),
            "veilgate-emacs: --fallback \"termnial\" is not a value it takes: use none or "
            "terminal\n");
  EXPECT_EQ(dialog_fallback_mode, dialog_fallback::none);
}

// Each file holds a different timeout, so the number reveals which one was read: 11, 22 or 33. 60
// means none was, and 44 comes from the command line.
TEST_F(ConfigFile, WhichFileIsRead) {
  write_config("timeout 11\n");
  const std::string other = tmp.path() + "/other";
  std::ofstream(other) << "timeout 22\n";
  const std::string home_dir = tmp.path() + "/home/.config/veilgate-emacs";
  ASSERT_EQ(system(("mkdir -p " + home_dir).c_str()), 0);
  std::ofstream(home_dir + "/config") << "timeout 33\n";

  // An empty or relative XDG_CONFIG_HOME counts as unset, and --no-config wins even over a
  // --config that follows it.
  const struct {
    const char* name;
    const char* xdg;  // nullptr: unset
    std::vector<std::string> args;
    int timeout;
  } rows[] = {
      {"XDG_CONFIG_HOME", tmp.path().c_str(), {}, 11},
      {"--config FILE", tmp.path().c_str(), {"--config", other}, 22},
      {"--config=FILE, abbreviated", tmp.path().c_str(), {"--conf=" + other}, 22},
      {"--no-config", tmp.path().c_str(), {"--no-config"}, 60},
      {"--no-config wherever it stands",
       tmp.path().c_str(),
       {"--no-config", "--config", other},
       60},
      {"XDG_CONFIG_HOME unset: HOME", nullptr, {}, 33},
      {"XDG_CONFIG_HOME empty: HOME", "", {}, 33},
      {"XDG_CONFIG_HOME relative: HOME", "relative/dir", {}, 33},
      {"the command line over --config", tmp.path().c_str(), {"-o", "44", "--config", other}, 44},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.xdg == nullptr) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", row.xdg, 1);
    }
    EXPECT_EQ(parse(row.args), "");
    EXPECT_EQ(r.timeout, row.timeout);
  }

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With neither variable set there is no path to build, so the result is null. The caller frees
  // the result; free accepts null.
  char* path = default_config_path();
  EXPECT_EQ(path, nullptr);
  std::free(path);
}

TEST_F(ConfigFile, FilesThatCannotBeRead) {
  // A missing default file is silent; one the user named is not.
  EXPECT_EQ(parse({}), "");
  const std::string missing = tmp.path() + "/missing";
  EXPECT_EQ(parse({"--config", missing}),
            "veilgate-emacs: " + missing + ": No such file or directory\n");

  // Only a regular file is read: a directory, a FIFO (which would hold the
  // program before it serves) or a device (which might never end) is not.
  ASSERT_EQ(mkdir(config_path.c_str(), 0700), 0);
  EXPECT_EQ(parse({"-o", "7"}), "veilgate-emacs: " + config_path + ": not a regular file\n");
  EXPECT_EQ(r.timeout, 7);
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(parse({"--config", fifo}), "veilgate-emacs: " + fifo + ": not a regular file\n");
  EXPECT_EQ(parse({"--config=/dev/zero"}), "veilgate-emacs: /dev/zero: not a regular file\n");

  // A file that opens but fails while it is read: /proc/self/mem is a
  // regular file whose first page is never mapped. The program is
  // non-dumpable, so its own /proc entries belong to root, and without
  // CAP_SYS_PTRACE it cannot open the file at all.
  EXPECT_EQ(parse({"--config=/proc/self/mem"}),
            may_read_non_dumpable()
                ? "veilgate-emacs: /proc/self/mem:0: read error: Input/output error\n"
                : "veilgate-emacs: /proc/self/mem: Permission denied\n");
}

}  // namespace
