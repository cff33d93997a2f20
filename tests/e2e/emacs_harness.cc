/*
 * Starts a batch Emacs as a child process and gives tests the helpers to watch it from outside.
 * The constructor writes the answer script, then launches Emacs with paths passed through the
 * environment. Callers then poll for the socket and read back the log of dialogs or the error
 * output. The free functions build command lines, quote text for Lisp or the shell, and poll files
 * and conditions.
 */
#include "emacs_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A variable that is set but empty counts as unset, so the fallback applies then too.
const char* from_environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

const char* emacs_program() {
  return from_environment("VEILGATE_EMACS", VEILGATE_DEFAULT_EMACS);
}
const char* emacsclient_program() {
  return from_environment("VEILGATE_EMACSCLIENT", VEILGATE_DEFAULT_EMACSCLIENT);
}
const char* lisp_dir() {
  return VEILGATE_LISP_DIR;
}

std::vector<std::string> emacs_command() {
  return {emacs_program(), "-Q", "-l", std::string(lisp_dir()) + "/test/veilgate-no-jit.el"};
}

child_process::env_changes emacs_environment(child_process::env_changes changes) {
  // A std::string, not the literal: gcc 12 at -O3 warns of an overlap that
  // cannot happen in the optional's assignment from a char array.
  changes["EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION"] = std::string(1, '1');
  return changes;
}

// The error text is bound first, then written to the file, shown and followed by the exit. Fixing
// the coding system spares the write a choice of encoding, and the "%s" keeps percent signs in the
// error from being read as format directives.
std::string start_package_form(const std::string& error_file) {
  return "(condition-case err (progn (require 'veilgate) (veilgate-mode 1))"
         " (error (let ((text (error-message-string err)) (coding-system-for-write 'utf-8-unix))"
         " (write-region (concat text \"\\n\") nil " +
         lisp_string(error_file) + " nil 'silent) (message \"%s\" text) (kill-emacs 1))))";
}

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Returns without waiting for Emacs to be ready, so call wait_until_listening() before connecting.
emacs_harness::emacs_harness(const std::string& tmpdir, const std::string& answers)
    : tmpdir_{tmpdir}, log_path_{tmpdir + "/dialogs.log"} {
  const std::string script = tmpdir + "/answers.el";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Emacs starts.
  std::ofstream(script) << answers << "\n";
  std::vector<std::string> argv = emacs_command();
  // Order matters: both -L directories must be on the load path before -l looks up the harness,
  // and -f needs the function it defines.
  for (const std::string& word :
       {std::string("--batch"), std::string("-L"), std::string(lisp_dir()), std::string("-L"),
        std::string(lisp_dir()) + "/test", std::string("-l"), std::string("veilgate-harness"),
        std::string("-f"), std::string("veilgate-harness-serve")}) {
    argv.push_back(word);
  }
  emacs_ = std::make_unique<child_process>(
      argv, emacs_environment({{"TMPDIR", tmpdir},
                               {"HOME", tmpdir},
                               {"VEILGATE_HARNESS_SCRIPT", script},
                               {"VEILGATE_HARNESS_LOG", log_path_},
                               {"VEILGATE_HARNESS_LIFETIME", "120"}}));
}

// Must match where Emacs puts its server socket under TMPDIR: with uid 1000 and tmpdir /tmp/x this
// gives /tmp/x/emacs1000/veilgate.
std::string emacs_harness::socket_path() const {
  return tmpdir_ + "/emacs" + std::to_string(getuid()) + "/veilgate";
}

bool emacs_harness::wait_until_listening(int timeout_ms) const {
  // Only the sleeps are counted, so the default 20000 ms means at most 400 rounds and can last
  // somewhat longer.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    struct stat status;
    if (stat(socket_path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return true;
    if (emacs_->wait_exit(0) >= 0) return false;
    usleep(50 * 1000);
  }
  return false;
}

std::string emacs_harness::output() const {
  return emacs_->stderr_text();
}

std::vector<std::string> emacs_harness::dialogs() const {
  std::vector<std::string> lines;
  std::ifstream log(log_path_);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::string lisp_string(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

std::vector<std::string> screen_lines(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  for (std::string row; std::getline(in, row);) {
    // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased. The empty row is still stored, which keeps row numbers equal to screen positions.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

bool is_socket(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

bool comes_true(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  // One last check after the final sleep; with a time-out of 0 it is the only one.
  return done();
}

// The exit status is dropped and a failed popen gives "", so a caller that needs to know of
// success must have the command print something.
std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}

std::string shell_quoted(const std::string& text) {
  std::string word = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the word, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
