// The real clients start the askpass name and get their answers from the
// stand-in Emacs: ssh-keygen unlocking a key (SSH_ASKPASS with
// SSH_ASKPASS_REQUIRE=force) and git asking for a credential (GIT_ASKPASS).
// Neither contacts any host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "askpass_fixture.h"
#include "wire_forms.h"

namespace {

using lines = std::vector<std::string>;

bool installed(const char* program) {
  return access(program, X_OK) == 0;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SshKeygen : public askpass_session {
 protected:
  void SetUp() override {
    if (!installed(SSH_KEYGEN)) GTEST_SKIP() << SSH_KEYGEN << " is not installed";
    askpass_session::SetUp();
    key = tmp.path() + "/key";
    const askpass_outcome made =
        run({SSH_KEYGEN, "-q", "-t", "ed25519", "-N", passphrase, "-C", "askpass-test", "-f", key},
            {{"TMPDIR", tmp.path()}});
    ASSERT_EQ(made.status, 0) << made.err;
    public_key = file_text(key + ".pub");
    ASSERT_EQ(key_part(public_key).rfind("ssh-ed25519 AAAA", 0), 0u) << public_key;
  }

  // ssh-keygen -y with this program, and only this program, as its askpass.
  askpass_outcome print_public_key() {
    const child_process::env_changes env = {
        {"TMPDIR", tmp.path()},           {"SSH_ASKPASS", askpass_path()},
        {"SSH_ASKPASS_REQUIRE", "force"}, {"SSH_ASKPASS_PROMPT", std::nullopt},
        {"DISPLAY", std::nullopt},        {"WAYLAND_DISPLAY", std::nullopt}};
    EXPECT_EQ(env.at("SSH_ASKPASS").value_or("").front(), '/');
    EXPECT_EQ(access(env.at("SSH_ASKPASS")->c_str(), X_OK), 0);
    return run({SSH_KEYGEN, "-y", "-f", key}, env);
  }

  const std::string passphrase = "Pw-Key%Lock 7788";
  std::string key;
  std::string public_key;
};

TEST_F(SshKeygen, RightPassphrasePrintsThePublicKey) {
  emacs->script("GETPIN", data_reply(escape_data(passphrase)));
  const askpass_outcome outcome = print_public_key();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(key_part(outcome.out), key_part(public_key)) << outcome.out;
  const lines prompts = arguments_of(outcome.emacs_lines, "SETPROMPT");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find("passphrase"), std::string::npos) << prompts[0];
  EXPECT_EQ(outcome.emacs_lines.back(), "GETPIN");
}

TEST_F(SshKeygen, WrongPassphraseFailsAsSshKeygenReportsIt) {
  emacs->script("GETPIN", data_reply("Pw-Not-The-One"));
  const askpass_outcome outcome = print_public_key();
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("incorrect passphrase"), std::string::npos) << outcome.err;
}

// A cancel gives ssh-keygen no passphrase: it tries none and fails the same
// way, and the askpass program itself says nothing.
TEST_F(SshKeygen, CancelGivesNoPassphrase) {
  emacs->script("GETPIN", {"ERR 83886179 Operation cancelled"});
  const askpass_outcome outcome = print_public_key();
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.find("veilgate-emacs"), std::string::npos) << outcome.err;
}

class GitCredential : public askpass_session {
 protected:
  void SetUp() override {
    if (!installed(GIT)) GTEST_SKIP() << GIT << " is not installed";
    askpass_session::SetUp();
  }

  // `git credential fill` for a host that is never contacted, with no
  // configuration and no credential helper, this program as GIT_ASKPASS and
  // no terminal to fall back to.
  askpass_outcome fill() {
    const child_process::env_changes env = {{"TMPDIR", tmp.path()},
                                            {"HOME", tmp.path()},
                                            {"XDG_CONFIG_HOME", tmp.path()},
                                            {"GIT_CONFIG_NOSYSTEM", "1"},
                                            {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                            {"GIT_ASKPASS", askpass_path()},
                                            {"SSH_ASKPASS", std::nullopt},
                                            {"SSH_ASKPASS_PROMPT", std::nullopt},
                                            {"GIT_TERMINAL_PROMPT", "0"}};
    return run({GIT, "credential", "fill"}, env, "protocol=https\nhost=example.invalid\n\n");
  }
};

TEST_F(GitCredential, UserNameAndPasswordComeFromEmacs) {
  const std::string password = "Pw-Git%Token=77";
  emacs->script("GETPIN", data_reply("alice"));
  emacs->script("GETPIN", data_reply(escape_data(password)));
  const askpass_outcome outcome = fill();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "protocol=https\nhost=example.invalid\nusername=alice\npassword=" + password + "\n");
  EXPECT_EQ(arguments_of(outcome.emacs_lines, "SETPROMPT"),
            (lines{"Username for 'https://example.invalid': ",
                   "Password for 'https://alice@example.invalid': "}));
}

TEST_F(GitCredential, CancelLeavesGitWithoutACredential) {
  emacs->script("GETPIN", {"ERR 83886179 Operation cancelled"});
  const askpass_outcome outcome = fill();
  EXPECT_NE(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("could not read Username"), std::string::npos) << outcome.err;
}

}  // namespace
