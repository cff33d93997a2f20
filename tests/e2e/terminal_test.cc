// veilgate-emacs as a person uses it: a terminal Emacs (emacs -nw) with the
// package, inside tmux; a caller asks through the real program, and the
// test reads the prompt off the screen and types the answer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "stand_in_emacs.h"

namespace {

using lines = std::vector<std::string>;

class InTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = "tmux -S " + shell_quoted(tmp.path() + "/tmux.sock") + " ";
    error_file_ = tmp.path() + "/emacs-error";
    std::string emacs;
    for (const std::string& word : emacs_command()) emacs += shell_quoted(word) + " ";
    // tmux hands the command to a shell of its own: quoted once more.
    emacs += "-nw -L " + shell_quoted(lisp_dir()) + " --eval " +
             shell_quoted(start_package_form(error_file_));
    // A private HOME keeps what Emacs caches there apart from the Emacs of
    // every other test running at the same time.
    run_shell("TMPDIR=" + shell_quoted(tmp.path()) + " HOME=" + shell_quoted(tmp.path()) +
              " EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION=1 " + tmux_ +
              "new-session -d -x 120 -y 40 " + shell_quoted(emacs));
    // The caller starts only once Emacs listens: under load, Emacs may take
    // many seconds to come up, and the program would find no socket.
    const std::string socket = tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
    ASSERT_TRUE(socket_appears(socket, 60000))
        << "Emacs does not listen at " << socket << "; it said:\n"
        << file_text(error_file_);
    program = std::make_unique<child_process>(std::vector<std::string>{program_path()},
                                              child_process::env_changes{{"TMPDIR", tmp.path()}});
    ASSERT_EQ(program->read_line(30000), "OK veilgate-emacs ready") << program->stderr_text();
  }

  // Waits for the socket; gives up at once when Emacs could not start the
  // package.
  bool socket_appears(const std::string& path, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      struct stat status;
      if (stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return true;
      if (stat(error_file_.c_str(), &status) == 0) return false;
      usleep(50 * 1000);
    }
    return false;
  }

  // A failed test shows what the terminal showed, and what the program said.
  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- terminal screen ---\n%s--- end of screen ---\n", screen().c_str());
      if (program) std::printf("--- program's stderr ---\n%s\n", program->stderr_text().c_str());
    }
    run_shell(tmux_ + "kill-server 2>/dev/null");
  }

  std::string screen() { return run_shell(tmux_ + "capture-pane -p"); }

  // Waits until the screen shows `text`.
  bool screen_shows(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      usleep(50 * 1000);
    }
    return false;
  }

  void type(const std::string& keys) { run_shell(tmux_ + "send-keys " + keys); }
  // A person reads the question before typing; the entry drops the keys
  // that come before the user pauses after it opened.
  static void read_the_question() { usleep(1000 * 1000); }

  temp_dir tmp;
  std::string tmux_;
  std::string error_file_;
  std::unique_ptr<child_process> program;
};

TEST_F(InTerminal, PassphraseTypedAtThePrompt) {
  EXPECT_EQ(program->request("SETDESC Unlock the signing key"), lines{"OK"});
  EXPECT_EQ(program->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(program->send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("Passphrase:")) << screen();
  EXPECT_NE(screen().find("Unlock the signing key"), std::string::npos) << screen();
  read_the_question();
  // What is typed is not echoed.
  type("'typed in tmux' Enter");
  EXPECT_EQ(program->read_answer(30000), (lines{"D typed in tmux", "OK"}));
  EXPECT_EQ(screen().find("typed in tmux"), std::string::npos) << screen();
}

TEST_F(InTerminal, ConfirmationAnsweredWithAKey) {
  EXPECT_EQ(program->request("SETDESC Allow the agent to use the key?"), lines{"OK"});
  EXPECT_EQ(program->request("SETOK _Yes"), lines{"OK"});
  EXPECT_EQ(program->request("SETCANCEL _No"), lines{"OK"});
  ASSERT_TRUE(program->send_line("CONFIRM"));
  ASSERT_TRUE(screen_shows("Allow the agent to use the key?")) << screen();
  read_the_question();
  type("y");
  EXPECT_EQ(program->read_answer(30000), lines{"OK"});

  EXPECT_EQ(program->request("SETDESC And again?"), lines{"OK"});
  EXPECT_EQ(program->request("SETOK _Yes"), lines{"OK"});
  EXPECT_EQ(program->request("SETCANCEL _No"), lines{"OK"});
  ASSERT_TRUE(program->send_line("CONFIRM"));
  ASSERT_TRUE(screen_shows("And again?")) << screen();
  read_the_question();
  type("n");
  EXPECT_EQ(program->read_answer(30000),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
}

}  // namespace
