// A terminal Emacs stopped with C-z in the shell that then runs the caller,
// as when a signing commit is made from the shell an `emacs -nw` was
// suspended in. Emacs accepts the connection (the kernel does, for a stopped
// process) but cannot greet; with the terminal fallback, the question is
// asked on that terminal, which the stopped Emacs holds but does not read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child_process.h"
#include "emacs_harness.h"
#include "temp_dir.h"

namespace {

class StoppedEmacs : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = "tmux -S " + shell_quoted(path("tmux.sock")) + " ";
    ASSERT_EQ(mkdir(path("config").c_str(), 0700), 0);
    // A plain shell with job control, in a private HOME and TMPDIR.
    run_shell("TMPDIR=" + shell_quoted(tmp.path()) + " HOME=" + shell_quoted(tmp.path()) +
              " XDG_CONFIG_HOME=" + shell_quoted(path("config")) +
              " EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION=1 " + tmux_ +
              "-f /dev/null new-session -d -x 200 -y 40 " +
              shell_quoted("PS1='shell> ' ENV=/dev/null exec sh -i"));
    ASSERT_TRUE(screen_shows("shell>")) << screen();
  }
  void TearDown() override {
    if (HasFailure()) std::printf("--- screen ---\n%s--- end ---\n", screen().c_str());
    run_shell(tmux_ + "kill-server 2>/dev/null");
  }

  std::string path(const std::string& name) const { return tmp.path() + "/" + name; }
  std::string screen() { return run_shell(tmux_ + "capture-pane -p"); }
  bool screen_shows(const std::string& text) {
    return comes_true([&] { return screen().find(text) != std::string::npos; });
  }
  // Types a line into the shell, one key at a time as a person would.
  void type_line(const std::string& line) {
    run_shell(tmux_ + "send-keys -l " + shell_quoted(line));
    run_shell(tmux_ + "send-keys Enter");
  }

  temp_dir tmp;
  std::string tmux_;
};

TEST_F(StoppedEmacs, QuestionIsAskedOnTheTerminalOfTheShell) {
  std::string emacs;
  for (const std::string& word : emacs_command()) emacs += shell_quoted(word) + " ";
  emacs += "-nw -L " + shell_quoted(lisp_dir()) + " --eval " +
           shell_quoted(start_package_form(path("emacs-error")));
  const std::string socket = tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  type_line(emacs);
  ASSERT_TRUE(
      comes_true([&] { return path_exists(socket) || path_exists(path("emacs-error")); }, 60000))
      << file_text(path("emacs-error"));
  ASSERT_TRUE(path_exists(socket)) << file_text(path("emacs-error"));
  run_shell(tmux_ + "send-keys C-z");
  ASSERT_TRUE(screen_shows("Stopped")) << screen();

  // The caller, run in the foreground of that shell, on its terminal.
  std::ofstream(path("requests")) << "SETPROMPT Passphrase:\nGETPIN\nBYE\n";
  type_line(shell_quoted(program_path()) +
            " --fallback=terminal --greeting-wait 1 --ttyname \"$(tty)\" <" +
            shell_quoted(path("requests")) + " >" + shell_quoted(path("answers")) + " 2>" +
            shell_quoted(path("said")) + "; echo caller-done");
  ASSERT_TRUE(screen_shows("Passphrase:")) << file_text(path("said"));
  run_shell(tmux_ + "send-keys -l 'typed with Emacs stopped'");
  run_shell(tmux_ + "send-keys Enter");
  ASSERT_TRUE(screen_shows("caller-done")) << file_text(path("said"));
  const std::string answers = file_text(path("answers"));
  EXPECT_NE(answers.find("D typed with Emacs stopped\nOK\n"), std::string::npos) << answers;
  EXPECT_EQ(file_text(path("said")).find("has that terminal open"), std::string::npos)
      << file_text(path("said"));
  // Emacs comes back, and still listens.
  type_line("fg");
  EXPECT_TRUE(path_exists(socket));
}

}  // namespace
