// Runs a program as a child over real pipes, the way a caller does: lines go
// to its stdin, answers come from its stdout, and its stderr and exit status
// are collected.
//
// When the environment variable VEILGATE_TEST_WRAPPER holds a command (words
// separated by blanks, e.g. "valgrind --error-exitcode=99 -q"), the program
// under test (program_path()) is started through it; other programs are
// started as they are. The program under test gets an XDG_CONFIG_HOME where
// no configuration file lies and an XDG_STATE_HOME where no failure record
// can be written, unless the test names them.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

class child_process {
 public:
  // Environment changes: a value sets the variable, std::nullopt unsets it.
  using env_changes = std::map<std::string, std::optional<std::string>>;

  child_process(const std::vector<std::string>& argv, const env_changes& env = {});
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `line` and a line feed; false when the pipe is closed.
  bool send_line(const std::string& line);
  bool send_raw(const std::string& bytes);
  void close_stdin();
  void close_stdout();

  // The next line of stdout without its line feed, or nullopt at end of file
  // or after `timeout_ms`. The program's reasons ("# veilgate-emacs: ...")
  // are passed over, as a caller passes over comments, and kept in
  // reason_comments().
  std::optional<std::string> read_line(int timeout_ms = 10000);

  // Lines up to and including the next "OK..." or "ERR..." line.
  std::vector<std::string> read_answer(int timeout_ms = 10000);

  // Sends `line` and returns its answer.
  std::vector<std::string> request(const std::string& line, int timeout_ms = 10000);

  // Waits for the exit; the exit status, 128 + signal, or -1 on time-out.
  int wait_exit(int timeout_ms = 10000);

  // The reason comment lines read so far, without "# ", in order.
  const std::vector<std::string>& reason_comments() const { return reason_comments_; }

  // Everything the child wrote to stderr so far (reads what is available;
  // after wait_exit, all of it).
  std::string stderr_text();

 private:
  void drain_stderr(int timeout_ms);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::vector<std::string> reason_comments_;
  int exit_status_ = -1;
};

// The path of the program under test.
const char* program_path();

// The words of VEILGATE_TEST_WRAPPER (none when it is not set), for
// starting a program under test through the wrapper.
std::vector<std::string> test_wrapper_words();

// Pointers to the texts of `words`, then NULL: an argument or environment
// vector for exec. The texts stay owned by `words`.
std::vector<char*> exec_vector(std::vector<std::string>& words);

// This process's environment with `changes` applied, as "NAME=value" texts;
// XDG_CONFIG_HOME points nowhere unless `changes` names it.
std::vector<std::string> environment_with(const child_process::env_changes& changes);
