// Shared pieces of the front-end tests: a private TMPDIR for every test,
// capture of standard error, a guard that restores the system-call seam,
// and the state reset between tests.
#pragma once

#include <string>

#include "dialog/request.h"
#include "emacs/emacs_link.h"
#include "sys/syscalls.h"
#include "sys_guard.h"
#include "temp_dir.h"

namespace emacs_test {

// A fresh directory under temp_base(), removed with everything in it at the end.
using ::temp_dir;

// Points TMPDIR at `value` for the life of the object, then puts the old
// value (or its absence) back.
class tmpdir_scope {
 public:
  explicit tmpdir_scope(const std::string& value);
  ~tmpdir_scope();
  tmpdir_scope(const tmpdir_scope&) = delete;
  tmpdir_scope& operator=(const tmpdir_scope&) = delete;

 private:
  bool had_old_;
  std::string old_;
};

// Sends everything written to descriptor 2 into a file until text() is
// called, which stops the capture and returns what was written.
class stderr_capture {
 public:
  stderr_capture();
  ~stderr_capture();
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  std::string text();

 private:
  void stop();
  int saved_ = -1;
  int file_ = -1;
  std::string text_;
};

// Restores the seam `sys` when it leaves scope.
using ::sys_guard;

// The connection the tests use, as the dialog route holds the program's.
extern emacs_link test_link;

// Closes any connection and empties the send buffer.
void reset_front_end();

// One dialog as the route runs it once it has decided for Emacs: connects
// unless a connection is open (a failure is the dialog's, as the route
// notes it), then emacs_dialog().
int ask_emacs(prompt_request* request);

// The per-user directory and the socket path below `tmpdir`.
std::string user_dir(const std::string& tmpdir);
std::string socket_path(const std::string& tmpdir);

// The whole contents of descriptor `fd` that can be read without waiting.
std::string drain(int fd);

}  // namespace emacs_test
