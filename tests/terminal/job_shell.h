// A real interactive shell with job control on a pseudo-terminal, as the
// user has it: bash in a session of its own whose controlling terminal is
// the pseudo-terminal. The test types command lines into it, and what the
// shell and its jobs show comes back through the terminal.
#pragma once

#include <sys/types.h>

#include <string>

#include "pseudo_terminal.h"

class job_shell {
 public:
  // The path of bash, or "" when it is not installed.
  static std::string bash_path();

  // Starts the shell on `tty` and waits for its first prompt.
  explicit job_shell(pseudo_terminal& tty);
  ~job_shell();
  job_shell(const job_shell&) = delete;
  job_shell& operator=(const job_shell&) = delete;

  bool ready() const { return ready_; }

  // Types `line` and Enter.
  void run(const std::string& line);

  // Waits for the shell's prompt after the last command.
  bool wait_prompt(int timeout_ms = 10000);

 private:
  pseudo_terminal& tty_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The number in the file at `path`, once a process has written it there
// (within `timeout_ms`); -1 when none came.
pid_t wait_pid_file(const std::string& path, int timeout_ms = 10000);

// The state letter of /proc/<pid>/stat ('T' when stopped); 0 when gone.
char process_state(pid_t pid);

// Waits until `pid` is in the foreground process group of its terminal
// (the shell's `fg` hands the terminal over after it says so).
bool wait_in_foreground(pid_t pid, int timeout_ms = 10000);

// Waits until `pid` has the state `state`; true when it came.
bool wait_state(pid_t pid, char state, int timeout_ms = 10000);
