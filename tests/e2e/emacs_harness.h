// A real Emacs with the veilgate package, for end-to-end tests of the real
// program: a batch Emacs whose user is replaced by a script of answers
// (lisp/test/veilgate-harness.el), listening in a private TMPDIR.
//
// The Emacs and emacsclient are read at test time from VEILGATE_EMACS and
// VEILGATE_EMACSCLIENT, so that one build tests every Emacs; without them,
// the ones found when the tests were configured. Every Emacs started here
// compiles nothing natively at run time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

class emacs_harness {
 public:
  // `answers` is the Lisp list of scripted answers, e.g. ("pw" ok quit).
  emacs_harness(const std::string& tmpdir, const std::string& answers);

  // True once the package listens on the socket; false at once when Emacs
  // exited first (output() then tells why), or after `timeout_ms`.
  bool wait_until_listening(int timeout_ms = 20000) const;

  // What Emacs wrote to its standard error so far.
  std::string output() const;

  // The dialogs the package asked, one printed Lisp form per line.
  std::vector<std::string> dialogs() const;

  std::string socket_path() const;

 private:
  std::string tmpdir_;
  std::string log_path_;
  std::unique_ptr<child_process> emacs_;
};

const char* emacs_program();
const char* emacsclient_program();
const char* lisp_dir();

// The start of every Emacs command line here: the Emacs, -Q, and the file
// that turns native compilation at run time off.
std::vector<std::string> emacs_command();

// The environment every Emacs started here gets, besides `changes`.
child_process::env_changes emacs_environment(child_process::env_changes changes);

// A form for --eval that loads the package and turns veilgate-mode on, as
// the set-up in a user's init file does. When that fails, Emacs writes the
// error to `error_file` and to its standard error, and exits with status 1.
std::string start_package_form(const std::string& error_file);

// The text of a file, or "" when it cannot be read.
std::string file_text(const std::string& path);

// A Lisp string literal holding `text`.
std::string lisp_string(const std::string& text);

// The lines of a captured terminal screen, trailing blanks dropped.
std::vector<std::string> screen_lines(const std::string& screen);

// True when `path` is a socket (not followed when it is a link).
bool is_socket(const std::string& path);

// True when something is at `path` (followed when it is a link).
bool path_exists(const std::string& path);

// Whether `done` becomes true within `timeout_ms`, asked every 20 ms.
bool comes_true(const std::function<bool()>& done, int timeout_ms = 30000);

// Runs a shell command and returns its standard output.
std::string run_shell(const std::string& command);

// `text` as one word for the shell, whatever it holds (blanks, quotes).
std::string shell_quoted(const std::string& text);
