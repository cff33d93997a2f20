// The askpass program as ssh, git and sudo run it: started under its askpass
// name with the question as its one argument, its standard output and
// standard error collected whole (every byte, so that the one line feed
// after an answer can be checked), against a scripted stand-in Emacs in the
// test's own TMPDIR.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "stand_in_emacs.h"
#include "temp_dir.h"

// The askpass name of the program in the build tree.
const char* askpass_path();

// The session a program starts in. By default it stays in the test's own
// session (which has no controlling terminal under ctest). With
// `own_session` it runs in a new session, whose controlling terminal is
// `terminal` when that is a path (none when it is empty), as a user's
// shell starts it. With `background` as well, it runs in a process group
// of its own beside the session leader, which keeps the terminal: a
// background job. The session leader waits for it and, should it be
// stopped (by job control), kills it and exits with RUN_STOPPED.
struct run_session {
  bool own_session = false;
  std::string terminal;
  bool background = false;
};

inline constexpr int RUN_STOPPED = 120;

// A program started with its own pipes (or a given descriptor as stdout);
// the askpass program through VEILGATE_TEST_WRAPPER when that is set.
class collected_run {
 public:
  // `input` is written to stdin, which is then closed. When `stdout_fd` is
  // 0 or more it becomes the program's stdout and nothing is collected from
  // it.
  collected_run(const std::vector<std::string>& argv, const child_process::env_changes& env,
                const std::string& input = "", int stdout_fd = -1, const run_session& session = {});
  ~collected_run();
  collected_run(const collected_run&) = delete;
  collected_run& operator=(const collected_run&) = delete;

  pid_t pid() const { return pid_; }

  // Collects the output until both streams end and the program exits; the
  // exit status, 128 + signal, or -1 when it takes longer than `timeout_ms`.
  int finish(int timeout_ms = 30000);

  std::string out;
  std::string err;

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
};

// The outcome of one askpass run.
struct askpass_outcome {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> emacs_lines;  // what the stand-in received in this run
};

class askpass_session : public ::testing::Test {
 public:
  void SetUp() override { emacs = std::make_unique<stand_in_emacs>(tmp.path()); }

  // The environment of a run: the test's TMPDIR and SSH_ASKPASS_PROMPT as
  // given (nullopt: unset), so that nothing of the test's own leaks in.
  child_process::env_changes environment(std::optional<std::string> kind = std::nullopt) const;

  // Runs the askpass program with `question` as its argument (nullopt: no
  // argument) and SSH_ASKPASS_PROMPT set to `kind`.
  askpass_outcome ask(std::optional<std::string> question,
                      std::optional<std::string> kind = std::nullopt);

  // Runs any program (a real client) and returns its outcome, with the
  // lines the stand-in received meanwhile.
  askpass_outcome run(const std::vector<std::string>& argv, const child_process::env_changes& env,
                      const std::string& input = "");

  temp_dir tmp;
  std::unique_ptr<stand_in_emacs> emacs;
};

// The key type and the key of a public key line, without the comment.
std::string key_part(const std::string& public_key_line);

// The lines of `lines` that begin with `word` and a blank, without them.
std::vector<std::string> arguments_of(const std::vector<std::string>& lines,
                                      const std::string& word);
