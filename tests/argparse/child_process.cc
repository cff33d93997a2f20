/*
 * Runs a function in a forked child and carries its stdout, stderr and sink calls back over three
 * pipes. The child puts two pipes in place of its standard streams and writes sink calls to the
 * third as NUL-ended records. The parent reads all three until each one ends, then waits for the
 * child and decodes the records.
 */
#include "child_process.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argparse/help_output.h"

namespace {

int sink_fd = -1;

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) std::abort();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Each record: stream digit, 'T' or 'F', the text, a NUL.
void forwarding_sink(int stream, const char* text) {
  // A flush on stream 2 becomes "2F" and a NUL; the text "ab" on stream 1 becomes "1Tab" and a
  // NUL.
  const char head[2] = {static_cast<char>('0' + stream), text != nullptr ? 'T' : 'F'};
  write_all(sink_fd, head, 2);
  if (text != nullptr) write_all(sink_fd, text, std::strlen(text));
  write_all(sink_fd, "", 1);
}

std::vector<sink_event> decode_sink(const std::string& raw) {
  std::vector<sink_event> events;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t end = raw.find('\0', pos);
    const std::string record = raw.substr(pos, end - pos);
    events.push_back({record[0] - '0', record[1] == 'F', record.substr(2)});
    pos = end + 1;
  }
  return events;
}

}  // namespace

child_outcome run_in_child(const std::function<void()>& body, bool with_sink) {
  int pipes[3][2];
  for (auto& p : pipes) {
    if (pipe(p) != 0) std::abort();
  }
  // Text still buffered here would be copied by fork() and turn up in the child's output too.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(pipes[0][1], 1);
    dup2(pipes[1][1], 2);
    sink_fd = pipes[2][1];
    for (auto& p : pipes) close(p[0]);
    close(pipes[0][1]);
    close(pipes[1][1]);
    if (with_sink) set_output_sink(forwarding_sink);
    body();
    std::exit(CHILD_BODY_RETURNED);
  }
  // While the parent holds a write end open, its reads would never see the end of that pipe.
  for (auto& p : pipes) close(p[1]);

  std::string collected[3];
  pollfd fds[3];
  int open_count = 3;
  for (int i = 0; i < 3; ++i) fds[i] = {pipes[i][0], POLLIN, 0};
  while (open_count > 0) {
    if (poll(fds, 3, -1) < 0) continue;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        collected[i].append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll() skips entries with a negative descriptor.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wait_status = 0;
  // Waiting before the pipes are drained could hang: the child blocks once a pipe is full.
  waitpid(pid, &wait_status, 0);

  child_outcome outcome;
  outcome.exited = WIFEXITED(wait_status);
  outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
  outcome.out = collected[0];
  outcome.err = collected[1];
  outcome.sink = decode_sink(collected[2]);
  return outcome;
}

std::string sink_text(const std::vector<sink_event>& events, int stream) {
  std::string text;
  for (const auto& e : events) {
    if (e.stream == stream && !e.flush) text += e.text;
  }
  return text;
}
