// What the program says reaches the caller, as comment lines a detached
// agent logs, and the failure record; a normal end says nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_session.h"

namespace {

std::vector<std::vector<std::string>> record_entries(const std::string& state_home) {
  std::ifstream in(state_home + "/veilgate-emacs/failures");
  std::vector<std::vector<std::string>> entries;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    entries.push_back(fields);
  }
  return entries;
}

bool has(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class Reasons : public program_session {
 public:
  std::string state_home() const { return tmp.path() + "/state"; }
  void launch_with_record(const std::vector<std::string>& args = {},
                          child_process::env_changes env = {}) {
    mkdir(state_home().c_str(), 0700);
    env["XDG_STATE_HOME"] = state_home();
    launch(args, env);
  }
};

// No Emacs and no fallback: the program serves nobody, but says why on its
// stdout before it exits, and notes it in the record.
TEST_F(Reasons, StartUpWithoutEmacs) {
  launch_with_record();
  EXPECT_EQ(program->read_line(), std::nullopt) << "no greeting";
  EXPECT_EQ(program->wait_exit(), 1);
  const std::string socket = tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  const std::vector<std::string> expected = {
      "veilgate-emacs: stat: No such file or directory",
      socket_advice(socket).substr(0, socket_advice(socket).size() - 1)};
  EXPECT_EQ(program->reason_comments(), expected);
  const auto entries = record_entries(state_home());
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].size(), 5u);
  // No caller's title and no owner yet: who asked is whoever started the
  // program, this test.
  std::ifstream comm("/proc/self/comm");
  std::string started_by;
  std::getline(comm, started_by);
  EXPECT_EQ(entries[0][1], started_by);
  EXPECT_EQ("veilgate-emacs: " + entries[0][2], expected[1]);
  EXPECT_EQ(entries[0][3], socket);
  EXPECT_EQ(entries[0][4], tmp.path());
}

// Emacs went away after start-up: the reasons come before the ERR answer;
// the record holds the caller's title. The user's own cancel is no failure.
TEST_F(Reasons, DialogThatCannotReachEmacs) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  launch_with_record();
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  emacs->script("CONFIRM", {"ERR 83886179 Operation cancelled"});
  EXPECT_EQ(request("CONFIRM"),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
  EXPECT_TRUE(record_entries(state_home()).empty()) << "a cancel is an answer";

  emacs.reset();
  EXPECT_EQ(request("SETTITLE Unlock the work key"), lines{"OK"});
  const lines answer = request("GETPIN");
  EXPECT_EQ(answer, (lines{"S ERROR emacs.emacs 83886337 ", "ERR 83886337 General error"}));
  const auto comments = program->reason_comments();
  ASSERT_FALSE(comments.empty());
  EXPECT_EQ(comments.back().rfind("veilgate-emacs: cannot use the Emacs socket ", 0), 0u)
      << comments.back();
  const auto entries = record_entries(state_home());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0][1], "Unlock the work key");
  EXPECT_EQ("veilgate-emacs: " + entries[0][2], comments.back());
}

// A mistake in the configuration file reaches the caller once it is greeted.
TEST_F(Reasons, ConfigurationMistakeReachesTheCaller) {
  const std::string config_home = tmp.path() + "/config";
  mkdir(config_home.c_str(), 0700);
  mkdir((config_home + "/veilgate-emacs").c_str(), 0700);
  std::ofstream(config_home + "/veilgate-emacs/config") << "timeout 5\nfalback terminal\n";
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  launch_with_record({}, {{"XDG_CONFIG_HOME", config_home}});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  EXPECT_EQ(request("NOP"), lines{"OK"});
  EXPECT_TRUE(has(program->reason_comments(),
                  "veilgate-emacs: " + config_home +
                      "/veilgate-emacs/config:2: unknown option \"falback\" (did you mean "
                      "\"fallback\"?)"))
      << testing::PrintToString(program->reason_comments());
}

// A caller that closes its end right after BYE: the OK meets a closed pipe,
// and that is the normal end, not a failure.
TEST_F(Reasons, ByeAndGoneSaysNothing) {
  start();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  program->close_stdout();
  program->send_line("BYE");
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(program->stderr_text(), "");
}

}  // namespace
