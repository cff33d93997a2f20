// A real Emacs with the veilgate package, for end-to-end tests of the real
// program: a batch Emacs whose user is replaced by a script of answers
// (lisp/test/veilgate-harness.el), listening in a private TMPDIR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

class emacs_harness {
 public:
  // `answers` is the Lisp list of scripted answers, e.g. ("pw" ok quit).
  emacs_harness(const std::string& tmpdir, const std::string& answers);

  // True once the package listens on the socket.
  bool wait_until_listening(int timeout_ms = 20000) const;

  // The dialogs the package asked, one printed Lisp form per line.
  std::vector<std::string> dialogs() const;

  std::string socket_path() const;

 private:
  std::string tmpdir_;
  std::string log_path_;
  std::unique_ptr<child_process> emacs_;
};

const char* emacs_program();
const char* lisp_dir();

// Runs a shell command and returns its standard output.
std::string run_shell(const std::string& command);

// `text` as one word for the shell, whatever it holds (blanks, quotes).
std::string shell_quoted(const std::string& text);
