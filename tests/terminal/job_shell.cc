/*
 * Runs an interactive bash on a pseudo-terminal and watches processes through /proc. The
 * constructor forks the shell and waits for a prompt of known text; after that, run() types a line
 * and wait_prompt() looks for the prompt again. The free functions poll a file or /proc/<pid>/stat
 * until a condition holds or the time is up.
 */
#include "job_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

constexpr char PROMPT[] = "shell-ready$ ";

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string job_shell::bash_path() {
  for (const char* path : {"/usr/bin/bash", "/bin/bash"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

job_shell::job_shell(pseudo_terminal& tty) : tty_(tty) {
  const std::string bash = bash_path();
  if (bash.empty()) return;
  tty_.clear();
  pid_ = fork();
  if (pid_ == 0) {
    // Only a session leader without a terminal can take one as its controlling terminal, so this
    // comes before TIOCSCTTY.
    setsid();
    const int terminal = open(tty_.path().c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    dup2(terminal, 0);
    dup2(terminal, 1);
    dup2(terminal, 2);
    if (terminal > 2) close(terminal);
    // A signal ignored by the test process would stay ignored across exec, so each is put back to
    // its default. For SIGKILL and SIGSTOP the call merely fails.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    setenv("PS1", PROMPT, 1);
    setenv("TERM", "dumb", 1);
    unsetenv("PROMPT_COMMAND");
    execl(bash.c_str(), "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  ready_ = pid_ > 0 && wait_prompt();
}

job_shell::~job_shell() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Reaps the shell, which would otherwise stay behind as a zombie.
  waitpid(pid_, nullptr, 0);
}

void job_shell::run(const std::string& line) {
  // Drops earlier prompts; wait_prompt() would otherwise find an old one before the line has run.
  tty_.clear();
  tty_.type(line + "\r");
}

bool job_shell::wait_prompt(int timeout_ms) {
  return tty_.wait_for(PROMPT, timeout_ms);
}

pid_t wait_pid_file(const std::string& path, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    std::ifstream file(path);
    std::string text;
    // good() holds only if getline() stopped at a line feed: "123" without one may be half written
    // and is read again later.
    if (std::getline(file, text) && !text.empty() && file.good()) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

namespace {

// The fields of /proc/<pid>/stat after the name, from the state on.
std::string stat_fields(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // The name may itself hold blanks and parentheses, so the last ")" counts: "7 (a) b) S 1" gives
  // "S 1".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return "";
  return stat.substr(close + 2);
}

}  // namespace

char process_state(pid_t pid) {
  const std::string fields = stat_fields(pid);
  return fields.empty() ? 0 : fields[0];
}

bool wait_in_foreground(pid_t pid, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    std::istringstream fields(stat_fields(pid));
    char state = 0;
    long parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
    // For "S 10 42 10 34816 42" the process group and the terminal's foreground group are both 42,
    // so the process is in front. A process that is gone yields no fields, and the wait goes on to
    // its time-out.
    if (fields >> state >> parent >> group >> session >> terminal >> foreground &&
        group == foreground) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool wait_state(pid_t pid, char state, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    // A `state` of 0 waits for the process to vanish; one that has ended but is not yet reaped
    // still shows 'Z'.
    if (process_state(pid) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
