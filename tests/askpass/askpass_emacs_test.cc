// The askpass name against a real Emacs running the veilgate package, with
// the user's answers supplied by a script inside Emacs: the question shows
// its description and prompt in the minibuffer, and what the user types
// reaches the client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "askpass_fixture.h"
#include "emacs_harness.h"

namespace {

// Each test calls start() itself instead of in SetUp, because the scripted answers differ and one
// test makes a key first.
class AskpassWithEmacs : public ::testing::Test {
 protected:
  // `answers` is the text of a Lisp list with one element for each expected dialog, in order: a
  // string is typed as the passphrase, `ok` and `cancel` answer a confirmation.
  void start(const std::string& answers) {
    emacs = std::make_unique<emacs_harness>(tmp.path(), answers);
    ASSERT_TRUE(emacs->wait_until_listening()) << "Emacs did not start listening";
  }

  // Runs `argv` and returns its status; stdout and stderr go to `out`/`err`.
  int run(const std::vector<std::string>& argv, const child_process::env_changes& env) {
    collected_run program(argv, env);
    // Twice the default limit of finish(). On a timeout the status is -1 and the destructor of
    // `program` kills the child. `out` and `err` hold only the latest run.
    const int status = program.finish(60000);
    out = program.out;
    err = program.err;
    return status;
  }

  // Declared before `emacs` and so destroyed after it: the directory outlives the harness that
  // works in it.
  temp_dir tmp;
  std::unique_ptr<emacs_harness> emacs;
  std::string out;
  std::string err;
};

TEST_F(AskpassWithEmacs, DescriptionAndPromptInTheMinibufferAnswerOnStdout) {
  start(R"(("correct horse%battery staple"))");
  EXPECT_EQ(run({askpass_path(), "Unlock the key 'work'\nPassphrase for it:"},
                {{"TMPDIR", tmp.path()}, {"SSH_ASKPASS_PROMPT", std::nullopt}}),
            0)
      << err;
  EXPECT_EQ(out, "correct horse%battery staple\n");
  const std::vector<std::string> dialogs = emacs->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].rfind("(passphrase ", 0), 0u) << dialogs[0];
  const size_t description = dialogs[0].find("Unlock the key 'work'");
  const size_t prompt = dialogs[0].find("Passphrase for it:");
  EXPECT_NE(description, std::string::npos) << dialogs[0];
  EXPECT_NE(prompt, std::string::npos) << dialogs[0];
  EXPECT_LT(description, prompt) << dialogs[0];
}

TEST_F(AskpassWithEmacs, ConfirmationYesAndNo) {
  start("(ok cancel)");
  // Both runs go to the same Emacs: the first takes `ok` and ends with 0, the second takes
  // `cancel` and ends with 1.
  const child_process::env_changes env = {{"TMPDIR", tmp.path()},
                                          {"SSH_ASKPASS_PROMPT", "confirm"}};
  EXPECT_EQ(run({askpass_path(), "Allow use of key 'work'?"}, env), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(run({askpass_path(), "Allow use of key 'work'?"}, env), 1) << err;
  EXPECT_EQ(out + err, "");
  const std::vector<std::string> dialogs = emacs->dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_NE(dialogs[0].find("Allow use of key 'work'?"), std::string::npos) << dialogs[0];
}

TEST_F(AskpassWithEmacs, SshKeygenUnlocksAKey) {
  if (access(SSH_KEYGEN, X_OK) != 0) GTEST_SKIP() << SSH_KEYGEN << " is not installed";
  const std::string key = tmp.path() + "/key";
  // -N gives the passphrase on the command line, so making the key asks nothing and the single
  // scripted answer is left for the -y run below.
  ASSERT_EQ(run({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "Pw-Typed 4411", "-f", key}, {}), 0)
      << err;
  std::ifstream in(key + ".pub");
  std::stringstream public_key;
  public_key << in.rdbuf();
  start(R"(("Pw-Typed 4411"))");
  EXPECT_EQ(run({SSH_KEYGEN, "-y", "-f", key}, {{"TMPDIR", tmp.path()},
                                                {"SSH_ASKPASS", askpass_path()},
                                                {"SSH_ASKPASS_REQUIRE", "force"},
                                                {"SSH_ASKPASS_PROMPT", std::nullopt}}),
            0)
      << err;
  // key_part drops the comment and the line feed, so only the key type and the key itself must
  // agree.
  EXPECT_EQ(key_part(out), key_part(public_key.str())) << out;
  ASSERT_EQ(emacs->dialogs().size(), 1u);
  EXPECT_NE(emacs->dialogs()[0].find("passphrase"), std::string::npos) << emacs->dialogs()[0];
}

}  // namespace
