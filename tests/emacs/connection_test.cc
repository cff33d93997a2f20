// Connecting to the Emacs server: the path rules, every refusal with its
// message, and the greeting.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "emacs/emacs_connection.h"
#include "program_session.h"
#include "stand_in_emacs.h"
#include "test_support.h"

namespace emacs_test {
namespace {

// Serves as both user and group id, and must differ from the id the tests run under; the tests
// that use it run only as root.
constexpr uid_t OTHER_UID = 65534;

// The line that follows every refusal of the socket itself.
std::string advice(const std::string& path, bool too_long = false) {
  // Ends in a newline because the tests compare the whole captured stderr for equality; the advice
  // on length goes in just before it.
  return "veilgate-emacs: cannot use the Emacs socket " + path +
         ": start Emacs with the veilgate package listening (M-x veilgate-mode), and give Emacs "
         "and the agent the same TMPDIR" +
         (too_long ? ", one short enough for a socket path of at most 107 characters" : "") + "\n";
}

// Every test opens the one shared test_link, and emacs_open aborts if that link already holds a
// socket, so the front end is reset on both sides of each test.
class connect_test : public testing::Test {
 protected:
  void SetUp() override { reset_front_end(); }
  void TearDown() override { reset_front_end(); }

  temp_dir dir_;
  // Must stay declared after dir_: members are initialized in order, and this one reads
  // dir_.path().
  tmpdir_scope tmpdir_{dir_.path()};
};

TEST_F(connect_test, greets_and_keeps_the_connection) {
  stand_in_emacs emacs(dir_.path());
  stderr_capture capture;
  EXPECT_EQ(emacs_open(&test_link, 5), 0u);
  EXPECT_GE(test_link.emacs_socket, 0);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(emacs.connections(), 1);
}

TEST_F(connect_test, greetings) {
  // A result of 1 means the connection is kept, 0 that it is refused; messages is the exact stderr
  // text, empty when nothing may be said.
  struct greeting_case {
    const char* name;
    stand_in_emacs::reply greeting;
    int result;
    std::string messages;
  };
  const std::string path = socket_path(dir_.path());
  // An unknown line such as "hello" is reported but does not end the wait, so the later "OK ready"
  // still succeeds. "ERR 0" must not pass for success although its code is zero: the message shows
  // 83886337 in its place.
  const greeting_case cases[] = {
      {"OK alone", {"OK"}, 1, ""},
      {"comments and junk before OK",
       {"# Emacs here", "hello", "#", "OK ready"},
       1,
       "invalid response: hello\n"},
      {"data lines before OK", {"D version 30", "OK"}, 1, ""},
      {"ERR refuses",
       {"ERR 83886179 not now"},
       0,
       "veilgate-emacs: Emacs at " + path + " refused the connection (ERR 83886179)\n"},
      {"ERR 0 refuses",
       {"ERR 0"},
       0,
       "veilgate-emacs: Emacs at " + path + " refused the connection (ERR 83886337)\n"},
      {"end of stream refuses",
       {"<close>"},
       0,
       "veilgate-emacs: Emacs at " + path +
           " closed the connection without a greeting (a forward over ssh does so when the "
           "Emacs at its other end is not listening)\n"},
      {"greeting data too long",
       {"D " + std::string(256, 'g'), "OK"},
       0,
       "veilgate-emacs: no usable greeting from Emacs at " + path + "\n"},
  };
  for (const greeting_case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_emacs emacs(dir_.path(), c.greeting);
    stderr_capture capture;
    // emacs_open returns 0 on success and an error value otherwise, the reverse of the table's 1
    // and 0.
    EXPECT_EQ(emacs_open(&test_link, 5) == 0 ? 1 : 0, c.result);
    EXPECT_EQ(test_link.emacs_socket >= 0, c.result == 1);
    EXPECT_EQ(capture.text(), c.messages);
    // A case that succeeded leaves the socket open in test_link, and the next emacs_open would
    // abort on it.
    reset_front_end();
  }
}

// The greeting is awaited as long as the caller says, and a silent Emacs
// is reported as a time-out.
TEST_F(connect_test, greeting_waits) {
  struct wait_case {
    const char* name;
    stand_in_emacs::reply greeting;
    int timeout;
    error_value value;
  };
  const wait_case cases[] = {
      {"silent Emacs, 1 second", {}, 1, 0x0500003E},
      {"silent Emacs, polled", {}, 0, 0x0500003E},
      {"no limit, greeting comes", {"OK"}, -1, 0},
  };
  const std::string path = socket_path(dir_.path());
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_emacs emacs(dir_.path(), c.greeting);
    stderr_capture capture;
    EXPECT_EQ(emacs_open(&test_link, c.timeout), c.value);
    EXPECT_EQ(test_link.emacs_socket >= 0, c.value == 0);
    // The message quotes the caller's limit as given, so the polled case reads "within 0 s".
    EXPECT_EQ(capture.text(), c.value == 0 ? ""
                                           : "veilgate-emacs: Emacs at " + path +
                                                 " accepted the connection but did not answer "
                                                 "within " +
                                                 std::to_string(c.timeout) +
                                                 " s: it is busy (a command that blocks Emacs "
                                                 "is running, or Emacs is stopped)\n");
    reset_front_end();
  }
}

TEST_F(connect_test, no_socket) {
  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "stat: No such file or directory\n" + advice(socket_path(dir_.path())));
  EXPECT_EQ(test_link.emacs_socket, -1);
}

TEST_F(connect_test, socket_of_another_user_is_not_connected_to) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
  stand_in_emacs emacs(dir_.path());
  ASSERT_EQ(chown(emacs.socket_path().c_str(), OTHER_UID, OTHER_UID), 0);
  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "socket is not owned by the same user\n" + advice(emacs.socket_path()));
  EXPECT_EQ(test_link.emacs_socket, -1);
  EXPECT_EQ(emacs.connections(), 0);
}

TEST_F(connect_test, stale_socket_file) {
  // bind creates the socket file but not the directory above it.
  mkdir(user_dir(dir_.path()).c_str(), 0700);
  const std::string path = socket_path(dir_.path());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // the file stays, nobody listens

  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  // The file exists and is ours, so connect is the first step to fail, and the advice differs from
  // that for a missing socket.
  EXPECT_EQ(capture.text(), "connect: Connection refused\n" + stale_socket_advice(path));
  EXPECT_EQ(test_link.emacs_socket, -1);
}

// A temporary directory whose socket path is `length` characters long.
std::string tmpdir_for_path_length(const std::string& base, std::size_t length) {
  const std::size_t rest = socket_path("").size();  // "/emacs<uid>/veilgate"
  // With a base of 11 characters, a 19-character suffix (uid 1000) and a length of 107, this pads
  // with 107 - 19 - 11 - 1 = 76 letters. The length must exceed suffix and base together, or the
  // unsigned subtraction wraps round.
  return base + "/" + std::string(length - rest - base.size() - 1, 'p');
}

TEST_F(connect_test, longest_path_that_fits) {
  const std::string tmpdir = tmpdir_for_path_length(dir_.path(), EMACS_SOCKET_PATH_MAX);
  ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
  ASSERT_EQ(socket_path(tmpdir).size(), 107u);
  tmpdir_scope longer(tmpdir);
  stand_in_emacs emacs(tmpdir);
  stderr_capture capture;
  EXPECT_EQ(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(emacs.connections(), 1);
}

TEST_F(connect_test, path_one_character_too_long) {
  // The directory is never created: the length has to be refused before the path is looked up, or
  // stat's message would appear instead.
  const std::string tmpdir = tmpdir_for_path_length(dir_.path(), EMACS_SOCKET_PATH_MAX + 1);
  ASSERT_EQ(socket_path(tmpdir).size(), 108u);
  tmpdir_scope longer(tmpdir);
  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "socket name is too long\n" + advice(socket_path(tmpdir), true));
  EXPECT_EQ(test_link.emacs_socket, -1);
}

TEST_F(connect_test, very_long_tmpdir) {
  // Far beyond any path the system accepts; the message must still carry the path whole.
  const std::string tmpdir = dir_.path() + "/" + std::string(5000, 'p');
  tmpdir_scope longer(tmpdir);
  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "socket name is too long\n" + advice(socket_path(tmpdir), true));
}

// The socket file is ours, but the process behind it runs as another user:
// a child binds as root, then listens as OTHER_UID, which is what the
// kernel reports as the peer's credentials.
TEST_F(connect_test, peer_of_another_user_is_refused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  mkdir(user_dir(dir_.path()).c_str(), 0700);
  const std::string path = socket_path(dir_.path());
  // The child writes a byte once it listens; without that signal the parent could connect too
  // early and be refused for the wrong reason.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Bound while still root, so that the socket file belongs to the user running the test.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
    // The group goes first, since a process that has given up root may no longer change it.
    if (setresgid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) _exit(2);
    if (setresuid(OTHER_UID, OTHER_UID, OTHER_UID) != 0) _exit(3);
    if (listen(fd, 1) != 0) _exit(4);
    (void)!write(ready[1], "r", 1);
    const int peer = accept(fd, nullptr, nullptr);
    // A valid greeting, so that a missing check of the peer would let emacs_open succeed and fail
    // the test.
    if (peer >= 0) (void)!write(peer, "OK\n", 3);
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that exits early makes the read return
  // 0 instead of blocking.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);

  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());  // the file check alone would pass

  stderr_capture capture;
  EXPECT_NE(emacs_open(&test_link, 5), 0u);
  EXPECT_EQ(capture.text(), "socket is not owned by the same user\n" + advice(path));
  EXPECT_EQ(test_link.emacs_socket, -1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Outside the fixture: the dying child leaves no directory behind.
TEST(emacs_open, connecting_twice_is_a_programming_error) {
  // In this style the child runs the test binary afresh rather than going on from a fork of the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Descriptor 0 already counts as an open connection. The assignment happens only in the child,
  // so the parent's test_link is unchanged.
  EXPECT_DEATH(
      {
        test_link.emacs_socket = 0;
        (void)emacs_open(&test_link, 5);
      },
      "link->emacs_socket < 0");
}

}  // namespace
}  // namespace emacs_test
