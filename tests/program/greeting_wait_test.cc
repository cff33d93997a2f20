// The greeting wait as the command line and the configuration file set it:
// its default, its values, the file under the command line, and mistakes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "command_line_words.h"
#include "emacs/emacs_connection.h"
#include "program/startup.h"
#include "temp_dir.h"

namespace {

// Checks which wait ends up in emacs_greeting_seconds, and what complaint parse() returns, for
// pairs of configuration text and arguments. The fixture points XDG_CONFIG_HOME at a temporary
// folder, where each row's file is written before parsing. The setting outlives a parse, so
// TearDown parses once more to restore the default.
class GreetingWait : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Google Test runs this again under --gtest_repeat; the flag keeps startup_init() to one call
    // per process.
    static bool started = false;
    if (!started) startup_init("veilgate-emacs");
    started = true;
  }
  void SetUp() override {
    mkdir((tmp.path() + "/veilgate-emacs").c_str(), 0700);
    setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    parse({"--no-config"});
  }
  void write_config(const std::string& text) const {
    // Opening truncates, so an empty text clears the previous row's file; the temporary stream
    // closes before parse() reads.
    std::ofstream(tmp.path() + "/veilgate-emacs/config") << text;
  }
  temp_dir tmp;
};

TEST_F(GreetingWait, CommandLineAndFile) {
  const std::string file = tmp.path() + "/veilgate-emacs/config";
  const struct {
    const char* name;
    const char* config;
    std::vector<std::string> args;
    int seconds;
    // "3O" ends in a letter, so that row expects the default, not 3.
    std::string complaint;
  } rows[] = {
      {"default", "", {}, EMACS_GREETING_DEFAULT_SECONDS, ""},
      {"command line", "", {"--greeting-wait", "2"}, 2, ""},
      {"attached value", "", {"--greeting-wait=12"}, 12, ""},
      {"abbreviated", "", {"--gr", "3"}, 3, ""},
      {"no limit", "", {"--greeting-wait=-1"}, -1, ""},
      {"file", "greeting-wait 7\n", {}, 7, ""},
      {"command line over the file", "greeting-wait 7\n", {"--greeting-wait", "1"}, 1, ""},
      {"each parse starts from the default",
       "",
       {"--no-config"},
       EMACS_GREETING_DEFAULT_SECONDS,
       ""},
      {"mistyped number in the file",
       "greeting-wait 3O\n",
       {},
       EMACS_GREETING_DEFAULT_SECONDS,
       "veilgate-emacs: " + file +
           ":1: greeting-wait \"3O\" is not a value it takes: use a whole number of seconds (less "
           "than 0: no limit)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Leaves 99, which no row expects, so a stale value cannot pass; --no-config skips the
    // previous row's file.
    parse({"--greeting-wait=99", "--no-config"});
    write_config(row.config);
    EXPECT_EQ(parse(row.args), row.complaint);
    EXPECT_EQ(emacs_greeting_seconds, row.seconds);
  }
}

}  // namespace
