/*
 * Runs a program as a child on three pipes and lets a test talk to it line by line. The
 * constructor prepares the environment and the arguments, forks, and keeps the parent's pipe ends.
 * Requests go out through send_raw; read_line cuts the replies out of out_buffer_, and read_answer
 * and request build on it. Stderr gathers in err_buffer_ whenever wait_exit or stderr_text drains
 * it. exit_status_ stays negative until the child has been reaped, which tells the destructor
 * whether it still has to kill it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

const char* program_path() {
  return VEILGATE_PROGRAM_PATH;
}

// Inherited variables named in the changes are left out and the changes appended, so the child
// never sees an old and a new value of one name. A change without a value removes the variable.
std::vector<std::string> environment_with(const child_process::env_changes& given) {
  // No child reads a configuration file of the user who runs the tests (the
  // program, or a client that starts it); a test that wants one names its
  // own XDG_CONFIG_HOME. Nor does one write the user's failure record: a
  // state directory that cannot be made leaves it unwritten, quietly.
  child_process::env_changes changes = given;
  if (changes.count("XDG_CONFIG_HOME") == 0) {
    changes["XDG_CONFIG_HOME"] = "/nonexistent/veilgate-test-config";
  }
  if (changes.count("XDG_STATE_HOME") == 0) {
    changes["XDG_STATE_HOME"] = "/nonexistent/veilgate-test-state";
  }
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) env.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// The pointers lead into the strings of words, so that vector must outlive the result and stay
// unchanged. The null at the end is what exec requires.
std::vector<char*> exec_vector(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The words of VEILGATE_TEST_WRAPPER, separated by blanks; a backslash makes
// the next character part of the word, so that paths with blanks can be
// given.
std::vector<std::string> test_wrapper_words() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("VEILGATE_TEST_WRAPPER");
  if (wrapper == nullptr) return words;
  std::string word;
  for (const char* p = wrapper;; ++p) {
    if (*p == '\\' && p[1] != '\0') {
      word += *++p;
    } else if (*p == ' ' || *p == '\t' || *p == '\0') {
      // Skips the empty words that a run of blanks would otherwise produce.
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
  return words;
}

namespace {

// The wrapper words for the program under test, none for anything else.
std::vector<std::string> wrapper_for(const std::string& program) {
  if (program != program_path()) return {};
  return test_wrapper_words();
}

// A steady clock, so that deadlines do not move when the system time is set.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv, const env_changes& env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps stray pipe ends out of the child; the copies dup2 makes as 0, 1 and 2 lose
  // the flag and survive. If the child held the writing end of its own stdin, close_stdin would
  // never give it an end of input.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    std::abort();
  }
  std::vector<std::string> env_strings = environment_with(env);
  std::vector<char*> env_pointers = exec_vector(env_strings);
  std::vector<std::string> args = argv.empty() ? argv : wrapper_for(argv.front());
  args.insert(args.end(), argv.begin(), argv.end());
  std::vector<char*> arg_pointers = exec_vector(args);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // A path without a slash (a wrapper such as "valgrind") is looked up in PATH.
    execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
    // _exit skips the exit handlers and buffered output inherited from the test process. The
    // caller sees a failed start as exit status 127.
    _exit(127);
  }
  // The parent must drop the child's ends, or reading stdout and stderr would never reach an end
  // of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // Holds for the whole test process: writing to a child that has gone then fails with EPIPE, and
  // send_raw returns false instead of the signal ending the tests.
  signal(SIGPIPE, SIG_IGN);
}

child_process::~child_process() {
  // Only a child not yet reaped is killed; after that its pid may belong to another process. The
  // waitpid keeps it from staying a zombie.
  if (exit_status_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool child_process::send_raw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(in_fd_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool child_process::send_line(const std::string& line) {
  return send_raw(line + "\n");
}

void child_process::close_stdin() {
  if (in_fd_ >= 0) close(in_fd_);
  // The -1 keeps the destructor from closing a descriptor number that may have been reused.
  in_fd_ = -1;
}

void child_process::close_stdout() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

// The deadline covers the whole call, including comment lines set aside on the way. No value means
// time-out, end of file or a read error; an unfinished line stays in out_buffer_ for the next
// call.
std::optional<std::string> child_process::read_line(int timeout_ms) {
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    const size_t newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      if (line.rfind("# veilgate-emacs: ", 0) == 0) {
        // Erased in place and moved: a copy of the tail makes gcc 12 with
        // _FORTIFY_SOURCE=3 warn of an over-read that cannot happen.
        line.erase(0, 2);
        reason_comments_.push_back(std::move(line));
        continue;
      }
      return line;
    }
    const long long left = deadline - now_ms();
    if (left <= 0 || out_fd_ < 0) return std::nullopt;
    pollfd pfd = {out_fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t got = read(out_fd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    out_buffer_.append(chunk, static_cast<size_t>(got));
  }
}

// The time-out applies to each line, not to the answer as a whole. If it runs out, the lines read
// so far are returned, so a missing OK or ERR at the end marks an incomplete answer.
std::vector<std::string> child_process::read_answer(int timeout_ms) {
  std::vector<std::string> lines;
  for (;;) {
    std::optional<std::string> line = read_line(timeout_ms);
    if (!line) return lines;
    lines.push_back(*line);
    if (line->rfind("OK", 0) == 0 || line->rfind("ERR", 0) == 0) return lines;
  }
}

std::vector<std::string> child_process::request(const std::string& line, int timeout_ms) {
  if (!send_line(line)) return {};
  return read_answer(timeout_ms);
}

// The time-out is the longest silence accepted before each chunk, not a total. At end of file the
// descriptor is closed, and later calls return at once.
void child_process::drain_stderr(int timeout_ms) {
  if (err_fd_ < 0) return;
  for (;;) {
    pollfd pfd = {err_fd_, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeout_ms);
    if (ready <= 0) return;
    char chunk[4096];
    const ssize_t got = read(err_fd_, chunk, sizeof chunk);
    if (got <= 0) {
      close(err_fd_);
      err_fd_ = -1;
      return;
    }
    err_buffer_.append(chunk, static_cast<size_t>(got));
  }
}

int child_process::wait_exit(int timeout_ms) {
  if (exit_status_ >= 0) return exit_status_;
  const long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      drain_stderr(1000);
      return exit_status_;
    }
    // Stderr is emptied while waiting, because a child blocked on a full pipe would never exit.
    drain_stderr(0);
    if (now_ms() >= deadline) return -1;
    usleep(2000);
  }
}

std::string child_process::stderr_text() {
  // After the exit the end of file normally comes at once, so the longer limit is rarely used up;
  // a running child gets 50 ms of silence.
  drain_stderr(exit_status_ >= 0 ? 1000 : 50);
  return err_buffer_;
}
