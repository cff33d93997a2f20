// Reading one reply of Emacs.
#include <sys/select.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emacs/emacs_exchange.h"
#include "secmem/wipe.h"
#include "sys/syscalls.h"

namespace {

enum class wait_result { readable, timed_out, failed };

// One deadline for the whole reply: a peer that trickles bytes cannot keep
// a reply open past its time-out. A negative time-out waits without limit.
class reply_deadline {
 public:
  explicit reply_deadline(int timeout_seconds) : unlimited_{timeout_seconds < 0} {
    clock_gettime(CLOCK_MONOTONIC, &end_);
    end_.tv_sec += unlimited_ ? 0 : timeout_seconds;
  }

  bool unlimited() const { return unlimited_; }

  // What is left of the time; zero once it has passed.
  timeval remaining() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left_ns = (static_cast<long long>(end_.tv_sec) - now.tv_sec) * 1000000000LL +
                        (end_.tv_nsec - now.tv_nsec);
    if (left_ns < 0) left_ns = 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left_ns / 1000000000LL);
    tv.tv_usec = static_cast<suseconds_t>((left_ns % 1000000000LL) / 1000);
    return tv;
  }

 private:
  bool unlimited_;
  timespec end_{};
};

// Waits until `fd` is readable or the deadline passes. EINTR waits again for
// what is left of the time.
wait_result wait_readable(int fd, const reply_deadline& deadline) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval tv = deadline.remaining();
    const int ready =
        sys.select(fd + 1, &readable, nullptr, nullptr, deadline.unlimited() ? nullptr : &tv);
    if (ready > 0) return wait_result::readable;
    if (ready == 0) return wait_result::timed_out;
    if (errno == EINTR) continue;
    std::perror("select");
    return wait_result::failed;
  }
}

char* next_line_feed(char* from, const char* end) {
  return static_cast<char*>(std::memchr(from, '\n', static_cast<std::size_t>(end - from)));
}

// A malformed line of a passphrase answer may be the passphrase itself, so
// there it is reported by its length only.
void report_invalid_line(const char* line, bool conceal) {
  if (conceal) {
    std::fprintf(stderr, "invalid response: [%zu bytes not shown]\n", std::strlen(line));
  } else {
    std::fprintf(stderr, "invalid response: %s\n", line);
  }
}

enum class line_result { go_on, done };

// Handles one complete reply line (its line feed already replaced by a NUL).
// On `done`, `*value` is the reply's result and `*in_step` whether the reply
// ended properly.
line_result handle_line(char* line, char* result, std::size_t size, std::size_t* total,
                        error_value* value, bool* in_step, bool conceal) {
  if (line[0] == 'D' && line[1] == ' ') {
    const char* data = line + 2;
    const std::size_t len = std::strlen(data);
    if (len == 0) return line_result::go_on;
    if (*total + len + 1 > size) {
      *value = make_error(ERR_GENERAL);
      *in_step = false;  // the rest of the reply stays unread
      return line_result::done;
    }
    std::memcpy(result + *total, data, len);
    *total += len;
    result[*total] = '\0';
    return line_result::go_on;
  }
  if (line[0] == 'O' && line[1] == 'K' && (line[2] == '\0' || line[2] == ' ')) {
    *value = 0;
    return line_result::done;
  }
  if (std::strncmp(line, "ERR ", 4) == 0) {
    errno = 0;
    const unsigned long number = std::strtoul(line + 4, nullptr, 10);
    // An "ERR" is never success: 0 (or no number at all) is a general error.
    if (errno == ERANGE || number > 0xFFFFFFFFul || number == 0) {
      *value = make_error(ERR_GENERAL);
    } else {
      *value = static_cast<error_value>(number);
    }
    return line_result::done;
  }
  if (line[0] == '#') return line_result::go_on;
  report_invalid_line(line, conceal);
  return line_result::go_on;
}

}  // namespace

namespace {

error_value read_reply(int fd, int timeout_seconds, char* result, std::size_t size, bool* in_step,
                       bool conceal) {
  // A passphrase answer passes through here escaped; it must not outlive the call.
  char buffer[EMACS_RECEIVE_SIZE + 1];
  const wipe_guard wipe_buffer(buffer, sizeof buffer);
  std::size_t kept = 0;
  std::size_t total = 0;
  buffer[0] = '\0';
  bool discarding = false;
  *in_step = false;
  const reply_deadline deadline(timeout_seconds);

  for (;;) {
    switch (wait_readable(fd, deadline)) {
      case wait_result::readable:
        break;
      case wait_result::timed_out:
        return make_error(ERR_TIMEOUT);
      case wait_result::failed:
        return make_error(ERR_GENERAL);
    }
    errno = 0;
    const ssize_t got = sys.recv(fd, buffer + kept, EMACS_RECEIVE_SIZE - kept, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::perror("recv");
      return make_error(ERR_GENERAL);
    }
    // The stream ended before "OK" or "ERR": that is no answer.
    if (got == 0) return make_error(ERR_GENERAL);
    kept += static_cast<std::size_t>(got);
    buffer[kept] = '\0';

    char* line = buffer;
    char* const end = buffer + kept;
    if (discarding) {
      // The rest of an over-long line is dropped up to its line feed.
      char* const lf = next_line_feed(line, end);
      if (lf == nullptr) {
        kept = 0;
        continue;
      }
      line = lf + 1;
      discarding = false;
    }
    for (char* lf; (lf = next_line_feed(line, end)) != nullptr; line = lf + 1) {
      *lf = '\0';
      error_value value = 0;
      bool ended_in_step = true;
      if (handle_line(line, result, size, &total, &value, &ended_in_step, conceal) ==
          line_result::done) {
        // Bytes behind the line that ended the reply answer nothing that
        // was asked: a second answer, so the connection is out of step.
        *in_step = ended_in_step && lf + 1 == end;
        return value;
      }
    }
    if (line == buffer && kept == EMACS_RECEIVE_SIZE) {
      // A line longer than the buffer. Its tail must never be read as lines
      // of its own (a "D" inside a long comment would become data the user
      // never gave): the whole line is dropped. Data this long cannot be
      // an answer the program accepts, so a data line fails the reply.
      if (line[0] == 'D' && line[1] == ' ') return make_error(ERR_GENERAL);
      if (line[0] != '#') {
        std::fprintf(stderr, "invalid response: line longer than %zu bytes dropped\n",
                     EMACS_RECEIVE_SIZE);
      }
      discarding = true;
      kept = 0;
      continue;
    }
    kept -= static_cast<std::size_t>(line - buffer);
    std::memmove(buffer, line, kept);
  }
}

}  // namespace

error_value emacs_read_reply_checked(int fd, int timeout_seconds, char* result, std::size_t size,
                                     bool* in_step) {
  return read_reply(fd, timeout_seconds, result, size, in_step, false);
}

error_value emacs_read_secret_reply(int fd, int timeout_seconds, char* result, std::size_t size,
                                    bool* in_step) {
  return read_reply(fd, timeout_seconds, result, size, in_step, true);
}

error_value emacs_read_reply(int fd, int timeout_seconds, char* result, std::size_t size) {
  bool in_step;
  return emacs_read_reply_checked(fd, timeout_seconds, result, size, &in_step);
}
