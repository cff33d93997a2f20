#include "emacs_harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

const char* emacs_program() {
  return VEILGATE_EMACS;
}
const char* lisp_dir() {
  return VEILGATE_LISP_DIR;
}

emacs_harness::emacs_harness(const std::string& tmpdir, const std::string& answers)
    : tmpdir_{tmpdir}, log_path_{tmpdir + "/dialogs.log"} {
  const std::string script = tmpdir + "/answers.el";
  std::ofstream(script) << answers << "\n";
  emacs_ = std::make_unique<child_process>(
      std::vector<std::string>{emacs_program(), "-Q", "--batch", "-L", lisp_dir(), "-L",
                               std::string(lisp_dir()) + "/test", "-l", "veilgate-harness", "-f",
                               "veilgate-harness-serve"},
      child_process::env_changes{{"TMPDIR", tmpdir},
                                 {"VEILGATE_HARNESS_SCRIPT", script},
                                 {"VEILGATE_HARNESS_LOG", log_path_},
                                 {"VEILGATE_HARNESS_LIFETIME", "120"}});
}

std::string emacs_harness::socket_path() const {
  return tmpdir_ + "/emacs" + std::to_string(getuid()) + "/veilgate";
}

bool emacs_harness::wait_until_listening(int timeout_ms) const {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    struct stat status;
    if (stat(socket_path().c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) return true;
    usleep(50 * 1000);
  }
  return false;
}

std::vector<std::string> emacs_harness::dialogs() const {
  std::vector<std::string> lines;
  std::ifstream log(log_path_);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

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
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}
