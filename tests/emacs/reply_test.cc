// Reading replies: every line form, buffer limits, pieces, time-outs and
// failures of the wait and the receive.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emacs/emacs_exchange.h"
#include "test_support.h"

namespace emacs_test {
namespace {

constexpr error_value TIMED_OUT = 0x0500003E;
// The fallback for replies that carry no usable value; in decimal it is 83886337, and 0x0500003E
// above is 83886142.
constexpr error_value GENERAL = 0x05000101;

// Both ends of a local stream; the test writes Emacs's side.
struct stream_pair {
  stream_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~stream_pair() {
    for (int f : fd) {
      if (f >= 0) close(f);
    }
  }
  void emacs_says(const std::string& bytes) const {
    ASSERT_EQ(write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void emacs_hangs_up() { shutdown(fd[1], SHUT_WR); }
  // The link under test, on the program's end of this pair.
  emacs_link* program() const {
    test_link.emacs_socket = fd[0];
    return &test_link;
  }
  int fd[2] = {-1, -1};
};

struct reply_outcome {
  error_value value;
  bool answered;  // the reply ended with its "OK" or "ERR" line
  std::string result;
  std::string messages;
};

reply_outcome read_reply(const stream_pair& pair, int timeout, std::size_t size,
                         const char* before = "old") {
  emacs_drop_received(&test_link);  // nothing of an earlier case's connection
  std::vector<char> result(size, '\0');
  std::snprintf(result.data(), size, "%s", before);
  stderr_capture capture;
  const emacs_reply got = emacs_read_reply(pair.program(), timeout, result.data(), size);
  return {got.value, got.end == emacs_reply_end::answered, std::string(result.data()),
          capture.text()};
}

struct reply_case {
  const char* name;
  std::string input;
  bool hang_up;  // Emacs closes the stream after the input
  std::size_t size;
  error_value value;
  bool answered;
  std::string result;
  std::string messages;
};

// An answered reply may still carry an error: "ERR 0" ends the exchange but gives GENERAL, while
// unanswered means the reading was given up. Limits count the closing NUL, so 15 bytes fit a
// result of 16 and 8 + 8 do not; the first 8 then stay. 4294967295 is the largest 32-bit value and
// one more gives GENERAL. A line takes effect only with its line feed, so "D abc" cut off by the
// end of the stream leaves "old".
std::vector<reply_case> reply_cases() {
  // "D ", 999 bytes and the line feed make 1002 bytes, the longest line that is still taken whole.
  const std::string a999(999, 'a');
  return {
      {"OK alone", "OK\n", false, 16, 0, true, "old", ""},
      {"OK with text", "OK pleased to meet you\n", false, 16, 0, true, "old", ""},
      {"OKAY is no OK", "OKAY\nOK\n", false, 16, 0, true, "old", "invalid response: OKAY\n"},
      {"OK glued to text", "OKfine\nOK\n", false, 16, 0, true, "old", "invalid response: OKfine\n"},
      {"ERR carries its value", "ERR 83886179 Operation cancelled\n", false, 16, 83886179, true,
       "old", ""},
      {"ERR largest value", "ERR 4294967295\n", false, 16, 4294967295u, true, "old", ""},
      {"ERR plain code", "ERR 99\n", false, 16, 99, true, "old", ""},
      {"ERR 0 is no success", "ERR 0 all fine\n", false, 16, GENERAL, true, "old", ""},
      {"ERR without digits", "ERR nope\n", false, 16, GENERAL, true, "old", ""},
      // A value without a code is no error value to pass on.
      {"ERR with source 5 and code 0", "ERR 83886080 x\n", false, 16, GENERAL, true, "old", ""},
      {"ERR with source 0, code 0", "ERR 65536\n", false, 16, GENERAL, true, "old", ""},
      {"ERR with code 85 of another source", "ERR 16777301\n", false, 16, 16777301, true, "old",
       ""},
      {"ERR out of range", "ERR 4294967296\n", false, 16, GENERAL, true, "old", ""},
      {"ERR far out of range", "ERR 99999999999999999999999\n", false, 16, GENERAL, true, "old",
       ""},
      {"ERR without blank", "ERR\nOK\n", false, 16, 0, true, "old", "invalid response: ERR\n"},
      {"data lines joined", "D abc\nD def\nOK\n", false, 16, 0, true, "abcdef", ""},
      {"empty data adds nothing", "D \nD x\nD \nOK\n", false, 16, 0, true, "x", ""},
      {"D without blank", "Dabc\nOK\n", false, 16, 0, true, "old", "invalid response: Dabc\n"},
      {"data kept as sent", "D a%25b\tc\r\nOK\n", false, 16, 0, true, "a%25b\tc\r", ""},
      {"15 bytes fit 16", "D 012345678901234\nOK\n", false, 16, 0, true, "012345678901234", ""},
      {"15 bytes over two lines", "D 0123456\nD 78901234\nOK\n", false, 16, 0, true,
       "012345678901234", ""},
      {"16 bytes do not fit", "D 0123456789012345\nOK\n", false, 16, GENERAL, false, "old", ""},
      {"second line overflows", "D 01234567\nD 01234567\nOK\n", false, 16, GENERAL, false,
       "01234567", ""},
      {"comments skipped", "# hello\n#\n# D x\nOK\n", false, 16, 0, true, "old", ""},
      {"empty line invalid", "\nOK\n", false, 16, 0, true, "old", "invalid response: \n"},
      {"ERR after data", "D abc\nERR 83886142\n", false, 16, 83886142, true, "abc", ""},
      {"longest line that fits", "D " + a999 + "\nOK\n", false, 1002, 0, true, a999, ""},
      // A line longer than the receive buffer is dropped whole: its tail is
      // never read as a line of its own.
      {"over-long line is dropped whole", std::string(1002, 'x') + "tail\nOK\n", false, 16, 0, true,
       "old", "invalid response: line longer than 1002 bytes dropped\n"},
      {"over-long comment hides no data", "# " + std::string(1000, 'c') + "D x\nOK\n", false, 16, 0,
       true, "old", ""},
      {"over-long data line fails the reply", "D " + std::string(1000, 'y') + "zz\nOK\n", false,
       1002, GENERAL, false, "old", ""},
      {"end of stream is no answer", "D abc\n", true, 16, GENERAL, false, "abc", ""},
      {"end of stream inside a line", "D abc", true, 16, GENERAL, false, "old", ""},
      {"nothing but end of stream", "", true, 16, GENERAL, false, "old", ""},
  };
}

// Caps every receive of the program at `piece_size` bytes.
std::size_t piece_size = 0;
// Calls sys_real because sys.recv points here. piece_size must not be 0 while this is installed: a
// receive of 0 bytes returns 0, which looks like the end of the stream.
ssize_t recv_in_pieces(int fd, void* buf, size_t count, int flags) {
  return sys_real.recv(fd, buf, count < piece_size ? count : piece_size, flags);
}

TEST(emacs_read_reply, line_forms) {
  for (const reply_case& c : reply_cases()) {
    SCOPED_TRACE(c.name);
    stream_pair pair;
    pair.emacs_says(c.input);
    if (c.hang_up) pair.emacs_hangs_up();
    const reply_outcome got = read_reply(pair, 5, c.size);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.answered, c.answered);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.messages, c.messages);
  }
}

TEST(emacs_read_reply, pieces_give_the_same_result) {
  sys_guard guard;
  sys.recv = recv_in_pieces;
  // Pieces of 1 byte part each line at each possible place, even between the "O" and the "K".
  // Pieces of 500 need three receives to reach the end of an over-long line, so dropping it must
  // carry on from one receive to the next.
  for (std::size_t size : {1u, 2u, 3u, 7u, 500u}) {
    piece_size = size;
    for (const reply_case& c : reply_cases()) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(size));
      stream_pair pair;
      pair.emacs_says(c.input);
      if (c.hang_up) pair.emacs_hangs_up();
      const reply_outcome got = read_reply(pair, 5, c.size);
      EXPECT_EQ(got.value, c.value);
      EXPECT_EQ(got.result, c.result);
      EXPECT_EQ(got.messages, c.messages);
    }
  }
}

// Replies to lines sent together arrive together; each read takes one of
// them, in order, however the bytes were cut.
TEST(emacs_read_reply, replies_in_one_piece_are_read_in_order) {
  struct expected {
    error_value value;
    emacs_reply_end end;
    std::string result;
  };
  const expected replies[] = {
      {0, emacs_reply_end::answered, ""},     {83886179, emacs_reply_end::answered, ""},
      {0, emacs_reply_end::answered, "ab"},   {0, emacs_reply_end::answered, ""},
      {GENERAL, emacs_reply_end::closed, ""},
  };
  sys_guard guard;
  for (std::size_t size : {0u, 1u, 5u}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    if (size != 0) {
      piece_size = size;
      sys.recv = recv_in_pieces;
    }
    emacs_drop_received(&test_link);
    stream_pair pair;
    pair.emacs_says("OK\nERR 83886179 no\n# note\nD a\nD b\nOK\nOK fine\n");
    pair.emacs_hangs_up();
    for (const expected& e : replies) {
      char result[16] = {};
      const emacs_reply got = emacs_read_reply(pair.program(), 5, result, sizeof result);
      EXPECT_EQ(got.value, e.value);
      EXPECT_EQ(got.end, e.end);
      EXPECT_EQ(std::string(result), e.result);
    }
  }
  emacs_drop_received(&test_link);
}

TEST(emacs_read_reply, waits) {
  struct wait_case {
    const char* name;
    std::string input;
    int timeout;
    error_value value;
  };
  // The stalled cases leave the stream open, so no end of stream rescues the reader and only the
  // time-out of 1 second ends the wait. With a time-out of 0, a reply that is already there must
  // still be taken.
  const wait_case cases[] = {
      {"time-out 0 polls an idle stream", "", 0, TIMED_OUT},
      {"time-out 0 takes a waiting reply", "D x\nOK\n", 0, 0},
      {"negative time-out waits without limit", "D x\nOK\n", -1, 0},
      // The reply has begun; the wait for the rest is bounded too.
      {"reply stalls inside a line", "D abc", 1, TIMED_OUT},
      {"reply stalls after a data line", "D abc\n", 1, TIMED_OUT},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_pair pair;
    pair.emacs_says(c.input);
    const reply_outcome got = read_reply(pair, c.timeout, 16);
    EXPECT_EQ(got.value, c.value);
    // In this table a value of 0 comes with a complete reply, and a time-out never counts as
    // answered.
    EXPECT_EQ(got.answered, c.value == 0);
    EXPECT_EQ(got.messages, "");
  }
}

// Fault injection through the seam; each fake fails its first call only.
int failures_left = 0;
// Set before each case together with failures_left; the fakes copy it to errno when they fail.
int injected_errno = 0;

// Fails while failures_left is above 0, then passes on to the real call, so a repeated wait
// succeeds.
int poll_fails(pollfd* fds, nfds_t count, int timeout_ms) {
  if (failures_left > 0) {
    --failures_left;
    errno = injected_errno;
    return -1;
  }
  return sys_real.poll(fds, count, timeout_ms);
}

ssize_t recv_fails(int fd, void* buf, size_t count, int flags) {
  if (failures_left > 0) {
    --failures_left;
    errno = injected_errno;
    return -1;
  }
  return sys_real.recv(fd, buf, count, flags);
}

TEST(emacs_read_reply, failed_wait_and_receive) {
  struct fault_case {
    const char* name;
    bool in_wait;
    int error;
    error_value value;
    std::string messages;
  };
  // EINTR must be retried without a message, and the reply is then read as usual. Other errors end
  // the reply with GENERAL and one line that names the call.
  const fault_case cases[] = {
      {"interrupted wait is repeated", true, EINTR, 0, ""},
      {"interrupted receive is repeated", false, EINTR, 0, ""},
      {"failed wait", true, EBADF, GENERAL, "poll: Bad file descriptor\n"},
      {"failed receive", false, EIO, GENERAL, "recv: Input/output error\n"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    sys_guard guard;
    if (c.in_wait) {
      sys.poll = poll_fails;
    } else {
      sys.recv = recv_fails;
    }
    failures_left = 1;
    injected_errno = c.error;
    stream_pair pair;
    pair.emacs_says("D abc\nOK\n");
    const reply_outcome got = read_reply(pair, 5, 16);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.answered, c.value == 0);
    EXPECT_EQ(got.messages, c.messages);
    // Shows that the injected failure was really met; otherwise the two EINTR cases would pass
    // without testing anything.
    EXPECT_EQ(failures_left, 0);
  }
}

// What was received and not yet read is overwritten when the connection
// ends, since a passphrase answer passes through it.
TEST(emacs_read_reply, received_bytes_are_overwritten_when_dropped) {
  const char* replies[] = {"D s3cr3t-word\nOK\nD s3cr3t-again\n", "D s3cr3t-word\nERR 83886179\n",
                           "D s3cr3t-word-that-is-too-long\nOK\n", "D s3cr3t-word\n"};
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    emacs_drop_received(&test_link);
    stream_pair pair;
    pair.emacs_says(reply);
    pair.emacs_hangs_up();
    char result[24] = {};
    (void)emacs_read_reply(pair.program(), 5, result, sizeof result);
    // Read bytes stay behind the ones kept until the connection ends.
    ASSERT_NE(std::string(test_link.receive_buffer, EMACS_RECEIVE_BUFFER_SIZE).find("cr3t"),
              std::string::npos);
    emacs_drop_received(&test_link);
    EXPECT_EQ(test_link.receive_fill, 0u);
    const std::string held(test_link.receive_buffer, EMACS_RECEIVE_BUFFER_SIZE);
    EXPECT_EQ(held.find("cr3t"), std::string::npos);
  }
}

}  // namespace
}  // namespace emacs_test
