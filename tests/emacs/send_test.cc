// Sending: the write-behind buffer, escaping, faults in the send call, and
// one text command with its reply.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"
#include "test_support.h"

namespace emacs_test {
namespace {

// What the program handed to the system, call by call.
std::vector<std::size_t> send_sizes;
bool every_send_nosignal = true;
std::size_t send_cap = 0;  // 0: no cap
int send_failures_left = 0;
int send_errno = 0;
// Emacs's reply, written to `reply_fd` once a whole line has gone out: a
// reply that waited before the command would be a stray line, which the
// front-end refuses.
std::string reply_after_line;
int reply_fd = -1;

void reply_if_line_left(const void* buf, ssize_t sent) {
  if (sent <= 0 || reply_after_line.empty()) return;
  if (static_cast<const char*>(buf)[sent - 1] != '\n') return;
  const std::string reply = std::move(reply_after_line);
  reply_after_line.clear();
  if (write(reply_fd, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) {
    std::abort();
  }
}

ssize_t recording_send(int fd, const void* buf, size_t count, int flags) {
  send_sizes.push_back(count);
  if ((flags & MSG_NOSIGNAL) == 0) every_send_nosignal = false;
  if (send_failures_left > 0) {
    --send_failures_left;
    errno = send_errno;
    return -1;
  }
  const ssize_t sent =
      sys_real.send(fd, buf, send_cap != 0 && count > send_cap ? send_cap : count, flags);
  reply_if_line_left(buf, sent);
  return sent;
}

class send_test : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
    test_link.send_fill = 0;
    test_link.emacs_socket = fd_[0];
    send_sizes.clear();
    every_send_nosignal = true;
    send_cap = 0;
    send_failures_left = 0;
    reply_after_line.clear();
    reply_fd = fd_[1];
    sys.send = recording_send;
  }
  void TearDown() override {
    test_link.send_fill = 0;
    if (test_link.emacs_socket == fd_[0]) test_link.emacs_socket = -1;
    for (int f : fd_) {
      if (f >= 0) close(f);
    }
  }
  int program() const { return fd_[0]; }
  int emacs() const { return fd_[1]; }
  // The program's end becomes the connection, as if emacs_open had run.
  void connect_program() { test_link.emacs_socket = fd_[0]; }
  void hang_up_emacs() {
    close(fd_[1]);
    fd_[1] = -1;
  }

  sys_guard guard_;
  int fd_[2] = {-1, -1};
};

TEST_F(send_test, a_line_leaves_in_one_send_when_complete) {
  EXPECT_EQ(emacs_send_text(&test_link, "SETDESC"), 0u);
  EXPECT_EQ(emacs_send_text(&test_link, " "), 0u);
  EXPECT_EQ(emacs_send_text(&test_link, ""), 0u);
  EXPECT_EQ(test_link.send_fill, 8);
  EXPECT_TRUE(send_sizes.empty());
  EXPECT_EQ(drain(emacs()), "");

  EXPECT_EQ(emacs_send_text(&test_link, "a\nb\n"), 0u);
  EXPECT_EQ(test_link.send_fill, 0);
  EXPECT_EQ(send_sizes, std::vector<std::size_t>{12});
  EXPECT_EQ(drain(emacs()), "SETDESC a\nb\n");
}

TEST_F(send_test, a_line_feed_inside_a_text_does_not_flush) {
  EXPECT_EQ(emacs_send_text(&test_link, "a\nb"), 0u);
  EXPECT_EQ(test_link.send_fill, 3);
  EXPECT_TRUE(send_sizes.empty());
}

TEST_F(send_test, a_full_buffer_is_flushed) {
  const std::string long_text(5000, 'q');
  EXPECT_EQ(emacs_send_text(&test_link, long_text.c_str()), 0u);
  EXPECT_EQ(send_sizes, std::vector<std::size_t>{4096});
  EXPECT_EQ(test_link.send_fill, 904);
  EXPECT_EQ(emacs_send_text(&test_link, "\n"), 0u);
  EXPECT_EQ(send_sizes, (std::vector<std::size_t>{4096, 905}));
  EXPECT_EQ(drain(emacs()), long_text + "\n");
}

TEST_F(send_test, faults_in_the_send_call) {
  struct fault_case {
    const char* name;
    int failures;
    int error;
    std::size_t cap;
    error_value result;
    std::string arrives;
    std::string messages;
  };
  const fault_case cases[] = {
      {"interrupted send is repeated", 1, EINTR, 0, 0, "GETPIN\n", ""},
      {"short sends are completed", 0, 0, 2, 0, "GETPIN\n", ""},
      {"failed send drops the line", 1, EIO, 0, make_error(ERR_WRITE), "",
       "failed to send 7 bytes to socket: Input/output error\n"},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_link.send_fill = 0;
    send_failures_left = c.failures;
    send_errno = c.error;
    send_cap = c.cap;
    stderr_capture capture;
    EXPECT_EQ(emacs_send_text(&test_link, "GETPIN\n"), c.result);
    EXPECT_EQ(test_link.send_fill, 0);
    EXPECT_EQ(capture.text(), c.messages);
    EXPECT_EQ(drain(emacs()), c.arrives);
  }
}

TEST_F(send_test, a_closed_connection_is_an_ordinary_failure) {
  hang_up_emacs();
  stderr_capture capture;
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_EQ(emacs_send_text(&test_link, "CONFIRM\n"), make_error(ERR_WRITE));
  EXPECT_EQ(capture.text(), "failed to send 8 bytes to socket: Broken pipe\n");
  EXPECT_TRUE(every_send_nosignal);
  EXPECT_EQ(test_link.send_fill, 0);
}

TEST_F(send_test, a_failed_flush_takes_no_more_of_the_text) {
  send_failures_left = 1;
  send_errno = EIO;
  const std::string long_text(5000, 'q');
  stderr_capture capture;
  EXPECT_EQ(emacs_send_text(&test_link, long_text.c_str()), make_error(ERR_WRITE));
  EXPECT_EQ(capture.text(), "failed to send 4096 bytes to socket: Input/output error\n");
  EXPECT_EQ(test_link.send_fill, 0);
  EXPECT_EQ(send_sizes.size(), 1u);
}

TEST(emacs_escape, only_line_feed_carriage_return_and_percent) {
  struct escape_case {
    std::string argument;
    std::string escaped;
  };
  const escape_case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a%b", "a%25b"},
      {"\r\n", "%0D%0A"},
      {"100%\nsure%", "100%25%0Asure%25"},
      {"%%%", "%25%25%25"},
      {"tab\there \xE4\x01\x7F", "tab\there \xE4\x01\x7F"},
  };
  for (const escape_case& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(emacs_escaped_length(c.argument.c_str()), c.escaped.size());
    std::vector<char> out(c.escaped.size() + 1, '\x55');
    emacs_escape(c.argument.c_str(), out.data());
    EXPECT_EQ(std::string(out.data()), c.escaped);
  }
}

// One command as a dialog sends its texts: queued, sent, its reply read.
int send_command(int timeout, const char* keyword, const char* argument) {
  if (emacs_queue_command(&test_link, keyword, argument) != emacs_queued::whole ||
      emacs_flush(&test_link) != 0)
    return 0;
  char reply[EMACS_COMMAND_RESULT_SIZE] = {};
  const emacs_reply got = emacs_read_reply(&test_link, timeout, reply, sizeof reply);
  return got.end == emacs_reply_end::answered && got.value == 0 ? 1 : 0;
}

TEST_F(send_test, a_command_goes_out_escaped_and_reads_its_reply) {
  struct command_case {
    const char* name;
    const char* keyword;
    const char* argument;
    std::string reply;
    std::string line;
    int result;
  };
  const command_case cases[] = {
      {"escaped argument", "SETDESC", "a%b\r\nc", "OK\n", "SETDESC a%25b%0D%0Ac\n", 1},
      {"empty argument", "SETDESC", "", "OK\n", "SETDESC \n", 1},
      {"reply data discarded", "SETTITLE", "t", "D 0123456789\nOK\n", "SETTITLE t\n", 1},
      {"refused", "SETOK", "Yes", "ERR 83886335 unknown\n", "SETOK Yes\n", 0},
      {"ERR 0 refused", "SETOK", "Yes", "ERR 0\n", "SETOK Yes\n", 0},
      {"oversized reply data", "SETOK", "Yes", "D 0123456789abcdef\nOK\n", "SETOK Yes\n", 0},
      {"no reply in time", "SETOK", "Yes", "", "SETOK Yes\n", 0},
  };
  for (const command_case& c : cases) {
    SCOPED_TRACE(c.name);
    connect_program();
    reply_fd = emacs();
    reply_after_line = c.reply;
    EXPECT_EQ(send_command(1, c.keyword, c.argument), c.result);
    EXPECT_EQ(drain(emacs()), c.line);
    // Giving the connection up is the dialog's business, not this one's.
    EXPECT_EQ(test_link.emacs_socket, program());
    EXPECT_EQ(send_sizes.size(), 1u);
    send_sizes.clear();
    // Fresh pair for the next row, as a new connection would give.
    test_link.emacs_socket = -1;
    emacs_drop_received(&test_link);
    close(fd_[0]);
    close(fd_[1]);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
  }
}

TEST_F(send_test, short_sends_are_completed_before_the_reply_is_awaited) {
  connect_program();
  send_cap = 3;
  reply_after_line = "OK\n";
  EXPECT_EQ(send_command(5, "SETREPEATERROR", "Entries differ"), 1);
  EXPECT_EQ(drain(emacs()), "SETREPEATERROR Entries differ\n");
  EXPECT_GT(send_sizes.size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__)
// A text far longer than an Emacs line is cut to one line, and cutting it
// needs no copy of the whole text escaped (192 MiB here). Memory is made
// short in a child process by an address-space limit (which the
// sanitizers' reservations rule out).
TEST_F(send_test, a_text_longer_than_a_line_is_cut_without_escaping_all_of_it) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [this] {
    const std::string argument(64u << 20, '%');  // needs 192 MiB escaped
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(3);
    std::fclose(statm);
    const rlimit limit{pages * 4096 + (64u << 20), pages * 4096 + (64u << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
    test_link.emacs_socket = program();
    if (emacs_queue_command(&test_link, "SETDESC", argument.c_str()) != emacs_queued::cut)
      std::_Exit(5);
    if (emacs_flush(&test_link) != 0) std::_Exit(6);
    const std::string line = drain(emacs());
    const std::string marker = std::string(EMACS_CUT_MARKER) + "\n";
    if (line.size() > EMACS_LINE_MAX + 1 || line.size() < EMACS_LINE_MAX - 3) std::_Exit(7);
    if (line.compare(0, 11, "SETDESC %25") != 0) std::_Exit(8);
    std::_Exit(line.compare(line.size() - marker.size(), marker.size(), marker) == 0 ? 0 : 9);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace emacs_test

namespace emacs_test {
namespace {

// An Emacs that never reads: sends wait for room only until the wait's
// deadline, then fail as a time-out. Run in a child under an alarm, so that
// a send that blocks in the kernel fails the test instead of hanging it.
TEST(send_deadline, a_peer_that_never_reads_ends_the_send_at_the_deadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    alarm(5);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::_Exit(3);
    const int small = 4096;
    if (setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small) != 0) std::_Exit(4);
    test_link.send_fill = 0;
    test_link.emacs_socket = pair[0];
    emacs_wait wait = emacs_wait::within(1);
    const std::string text(60000, 'x');
    const emacs_queued queued = emacs_queue_command(&test_link, "SETDESC", text.c_str(), &wait);
    const bool flushed = queued != emacs_queued::failed && emacs_flush(&test_link, &wait) == 0;
    if (flushed) std::_Exit(5);
    std::_Exit(wait.end == emacs_wait_end::timed_out ? 0 : 6);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "within the time-out");
}

}  // namespace
}  // namespace emacs_test
