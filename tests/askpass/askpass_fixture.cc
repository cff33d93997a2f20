/*
 * Runs a program in a child process with pipes on its standard streams and gathers its output and
 * exit status within a time limit. ask() builds the command line for run(), which constructs a
 * collected_run: the constructor forks and feeds the input, and finish() has to come before `out`
 * and `err` are copied. The destructor kills a child that finish() has not reaped.
 */
#include "askpass_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

const char* askpass_path() {
  return VEILGATE_ASKPASS_PATH;
}

namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// In the child after fork(): a new session, its controlling terminal, and
// for a background run the job beside the session leader (which returns
// only in the job). Async-signal-safe calls only.
void enter_session(const run_session& session) {
  if (setsid() < 0) _exit(126);
  if (!session.terminal.empty()) {
    // setsid() left the process without a controlling terminal, and TIOCSCTTY works only for a
    // session leader, so this must come after it. Closing the descriptor does not give the
    // terminal up.
    const int terminal = open(session.terminal.c_str(), O_RDWR);
    if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
    close(terminal);
  }
  if (!session.background) return;
  const pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    if (setpgid(0, 0) != 0) _exit(126);
    return;
  }
  int status = 0;
  // WUNTRACED makes waitpid return for a stopped job too; without it the leader would wait on
  // until the test's time limit.
  while (waitpid(job, &status, WUNTRACED) < 0) {
    if (errno != EINTR) _exit(126);
  }
  if (WIFSTOPPED(status)) {
    kill(job, SIGKILL);
    waitpid(job, &status, 0);
    _exit(RUN_STOPPED);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

collected_run::collected_run(const std::vector<std::string>& argv,
                             const child_process::env_changes& env, const std::string& input,
                             int stdout_fd, const run_session& session) {
  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2];
  // The copies dup2 makes lose O_CLOEXEC, so the program keeps these pipes only as descriptors 0
  // to 2. With the write end of its own stdin still open it would never see end of input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
  if (stdout_fd < 0 && pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> env_strings = environment_with(env);
  std::vector<char*> env_pointers = exec_vector(env_strings);
  // The program under test runs through the test wrapper (valgrind), the
  // real clients as they are.
  std::vector<std::string> args =
      argv.front() == askpass_path() ? test_wrapper_words() : std::vector<std::string>{};
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> arg_pointers = exec_vector(args);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(stdout_fd >= 0 ? stdout_fd : out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (session.own_session) enter_session(session);
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    _exit(127);
  }
  signal(SIGPIPE, SIG_IGN);
  close(in_pipe[0]);
  close(err_pipe[1]);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // A client that does not read its input must not hold up the test.
  const int flags = fcntl(in_pipe[1], F_GETFL);
  fcntl(in_pipe[1], F_SETFL, flags | O_NONBLOCK);
  (void)!write(in_pipe[1], input.data(), input.size());
  close(in_pipe[1]);
}

collected_run::~collected_run() {
  // Only an unreaped child is killed, since a reaped one's number may be reused. After a failed
  // fork pid_ is -1, which kill() would take as every process.
  if (status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

int collected_run::finish(int timeout_ms) {
  if (status_ >= 0) return status_;
  const long long deadline = now_ms() + timeout_ms;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    const long long left = deadline - now_ms();
    if (left <= 0) return -1;
    // poll skips negative descriptors and sets their revents to 0, so an ended stream needs no
    // special case. Watching both keeps the child from blocking on one full pipe while the other
    // is read.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = i == 0 ? out_fd_ : err_fd_;
      std::string& text = i == 0 ? out : err;
      char chunk[4096];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fd);
        fd = -1;
      } else {
        text.append(chunk, static_cast<size_t>(got));
      }
    }
  }
  // A program can close its streams before it exits, so the wait goes on here under the same
  // deadline. A child killed by SIGKILL (9) gives 137.
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (now_ms() >= deadline) return -1;
    usleep(2000);
  }
}

child_process::env_changes askpass_session::environment(std::optional<std::string> kind) const {
  return {{"TMPDIR", tmp.path()}, {"SSH_ASKPASS_PROMPT", std::move(kind)}};
}

askpass_outcome askpass_session::ask(std::optional<std::string> question,
                                     std::optional<std::string> kind) {
  std::vector<std::string> argv = {askpass_path()};
  if (question) argv.push_back(*question);
  return run(argv, environment(std::move(kind)));
}

askpass_outcome askpass_session::run(const std::vector<std::string>& argv,
                                     const child_process::env_changes& env,
                                     const std::string& input) {
  // lines() covers the whole test, so the count before the run marks where this run's lines begin:
  // with 5 before and 8 after, the last 3 are returned.
  const size_t seen = emacs != nullptr ? emacs->lines().size() : 0;
  collected_run program(argv, env, input);
  askpass_outcome outcome;
  outcome.status = program.finish();
  outcome.out = program.out;
  outcome.err = program.err;
  if (emacs != nullptr) {
    const std::vector<std::string> all = emacs->lines();
    outcome.emacs_lines.assign(all.begin() + static_cast<long>(seen), all.end());
  }
  return outcome;
}

std::vector<std::string> arguments_of(const std::vector<std::string>& lines,
                                      const std::string& word) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    // The bare word gives an empty string, as does the word with nothing after its blank; no line
    // passes both tests.
    if (line == word) found.emplace_back();
    if (line.rfind(word + " ", 0) == 0) found.push_back(line.substr(word.size() + 1));
  }
  return found;
}

std::string key_part(const std::string& public_key_line) {
  const size_t type_end = public_key_line.find(' ');
  if (type_end == std::string::npos) return "";
  // In `ssh-ed25519 AAAA me` the first blank is at 11, so the search starts at 12 and stops before
  // the comment. If it finds nothing, npos takes the whole line.
  return public_key_line.substr(0, public_key_line.find_first_of(" \n", type_end + 1));
}
