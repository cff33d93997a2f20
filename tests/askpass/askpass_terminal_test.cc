// The askpass program with `fallback terminal` in its configuration file and
// no Emacs listening, as a user's shell starts it: in a session whose
// controlling terminal is a real pseudo-terminal. The question is asked on
// that terminal (/dev/tty); the answer reaches the client's stdout; the
// client's stderr carries the reason for the missing Emacs once. Without a
// controlling terminal, and from a background job of one, nothing is read
// and the program ends at once with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "askpass_fixture.h"
#include "program_session.h"
#include "pseudo_terminal.h"

namespace {

constexpr char CONTROL_C[] = "\x03";
constexpr char ESCAPE[] = "\x1b";

class AskpassTerminal : public askpass_session {
 protected:
  void SetUp() override {
    // No stand-in: no Emacs listens in this TMPDIR.
    const std::string dir = tmp.path() + "/config-home/veilgate-emacs";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    std::ofstream(dir + "/config") << "fallback terminal\n";
    fresh_modes = tty.modes();
  }

  child_process::env_changes terminal_environment(std::optional<std::string> kind = std::nullopt) {
    child_process::env_changes env = environment(std::move(kind));
    env["XDG_CONFIG_HOME"] = tmp.path() + "/config-home";
    return env;
  }

  // The askpass program on `tty` as its controlling terminal.
  std::unique_ptr<collected_run> start(const std::string& question,
                                       std::optional<std::string> kind = std::nullopt,
                                       bool background = false) {
    tty.clear();
    return std::make_unique<collected_run>(std::vector<std::string>{askpass_path(), question},
                                           terminal_environment(std::move(kind)), "", -1,
                                           run_session{true, tty.path(), background});
  }

  // What stderr must hold when Emacs is missing: its reason, once.
  std::string no_emacs_reason() const {
    return "stat: No such file or directory\n" +
           socket_advice(tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate", false,
                         asking_program());
  }

  void expect_modes_restored() {
    EXPECT_TRUE(same_modes(tty.modes(), fresh_modes));
    EXPECT_NE(tty.modes().c_lflag & ECHO, 0u);
  }

  pseudo_terminal tty;
  termios fresh_modes{};
};

TEST_F(AskpassTerminal, PassphraseTypedOnTheControllingTerminal) {
  const std::string secret = "Pw-On-The-Tty 42";
  auto program = start("Key 'work'\nEnter passphrase for key:");
  ASSERT_TRUE(tty.wait_for("Key 'work'\nEnter passphrase for key: ")) << tty.screen();
  tty.type(secret + "\r");
  EXPECT_EQ(program->finish(), 0) << program->err;
  EXPECT_EQ(program->out, secret + "\n");
  EXPECT_EQ(program->err, no_emacs_reason());
  EXPECT_EQ(tty.screen().find(secret), std::string::npos) << "the passphrase was echoed";
  expect_modes_restored();
}

// A cancel is the user's answer: status 1, nothing on stdout, and nothing
// said beyond the reason for asking here.
TEST_F(AskpassTerminal, CancelGivesNothing) {
  const struct {
    const char* name;
    std::string keys;
  } rows[] = {
      {"Ctrl-C", std::string("half") + CONTROL_C},
      {"Escape", ESCAPE},
      {"Ctrl-D on an empty line", "\x04"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto program = start("Enter passphrase for key:");
    ASSERT_TRUE(tty.wait_for("Enter passphrase for key: ")) << tty.screen();
    tty.type(row.keys);
    EXPECT_EQ(program->finish(), 1);
    EXPECT_EQ(program->out, "");
    EXPECT_EQ(program->err, no_emacs_reason());
    expect_modes_restored();
  }
}

TEST_F(AskpassTerminal, ConfirmationAndMessageAnsweredByAKey) {
  const struct {
    const char* name;
    const char* kind;
    std::string shown;
    std::string key;
    int status;
  } rows[] = {
      {"confirm, OK key", "confirm", "[o] OK  [c] Cancel", "o", 0},
      {"confirm, Enter", "confirm", "[o] OK  [c] Cancel", "\r", 0},
      {"confirm, Cancel key", "confirm", "[o] OK  [c] Cancel", "c", 1},
      {"confirm, Escape", "confirm", "[o] OK  [c] Cancel", ESCAPE, 1},
      {"none, Enter", "none", "[o] OK  (Enter: OK)", "\r", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto program = start("Allow use of key /k?", row.kind);
    ASSERT_TRUE(tty.wait_for("Allow use of key /k?\n" + row.shown)) << tty.screen();
    tty.type(row.key);
    EXPECT_EQ(program->finish(), row.status);
    EXPECT_EQ(program->out, "");
    EXPECT_EQ(program->err, no_emacs_reason());
    expect_modes_restored();
  }
}

// No Emacs and no terminal to ask on: a failure with its reason, and the
// program's standard input (the client's, here a pipe with text in it) is
// never read in place of a terminal.
TEST_F(AskpassTerminal, NoControllingTerminalFailsWithItsReason) {
  for (const bool own_session : {false, true}) {
    SCOPED_TRACE(own_session ? "a session without a terminal" : "the test's own session");
    collected_run program({askpass_path(), "Enter passphrase for key:"}, terminal_environment(),
                          "typed-into-stdin\n", -1, run_session{own_session, "", false});
    EXPECT_EQ(program.finish(), 1);
    EXPECT_EQ(program.out, "");
    EXPECT_EQ(program.err, no_emacs_reason() +
                               "veilgate-emacs: no terminal to ask on: the program has no "
                               "controlling terminal\n");
  }
}

// A background job of the terminal's session does not own the terminal:
// changing its modes would take echo from the job in the foreground (the
// user's shell), and job control would stop the program. It is refused.
TEST_F(AskpassTerminal, BackgroundJobIsRefusedNotStopped) {
  for (const char* kind : {"", "confirm"}) {
    SCOPED_TRACE(kind);
    auto program = start("Enter passphrase for key:", std::string(kind), true);
    EXPECT_EQ(program->finish(), 1) << RUN_STOPPED << " is a stopped job";
    EXPECT_EQ(program->out, "");
    EXPECT_EQ(program->err, no_emacs_reason() +
                                "veilgate-emacs: /dev/tty: another job is in the "
                                "foreground of the terminal; not asking there: bring the "
                                "program that asks to the foreground, or answer in Emacs\n");
    EXPECT_EQ(tty.screen(), "");
    expect_modes_restored();
  }
}

bool installed(const char* program) {
  return access(program, X_OK) == 0;
}

// A real client: ssh-keygen unlocks its key with the passphrase typed on
// the terminal, through this program alone.
TEST_F(AskpassTerminal, SshKeygenAnsweredOnTheTerminal) {
  if (!installed(SSH_KEYGEN)) GTEST_SKIP() << SSH_KEYGEN << " is not installed";
  const std::string passphrase = "Pw-Key%Tty 5511";
  const std::string key = tmp.path() + "/key";
  const askpass_outcome made =
      run({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", passphrase, "-C", "tty-test", "-f", key},
          {{"TMPDIR", tmp.path()}});
  ASSERT_EQ(made.status, 0) << made.err;
  std::stringstream public_key;
  public_key << std::ifstream(key + ".pub").rdbuf();

  child_process::env_changes env = terminal_environment();
  env["SSH_ASKPASS"] = askpass_path();
  env["SSH_ASKPASS_REQUIRE"] = "force";
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  ASSERT_EQ(env.at("SSH_ASKPASS").value_or("").front(), '/');
  ASSERT_EQ(access(env.at("SSH_ASKPASS")->c_str(), X_OK), 0);
  tty.clear();
  collected_run keygen({SSH_KEYGEN, "-y", "-f", key}, env, "", -1,
                       run_session{true, tty.path(), false});
  ASSERT_TRUE(tty.wait_for("passphrase")) << tty.screen();
  tty.type(passphrase + "\r");
  EXPECT_EQ(keygen.finish(), 0) << keygen.err;
  EXPECT_EQ(key_part(keygen.out), key_part(public_key.str()));
  EXPECT_EQ(tty.screen().find(passphrase), std::string::npos);
  expect_modes_restored();
}

}  // namespace
