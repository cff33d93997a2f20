// The real program when Emacs is busy (it accepts the connection and never
// greets), when it restarted since start-up, and when the caller's process
// has ended: where the question goes, or why it is not asked.
//
// The busy Emacs is a child process of its own that listens, accepts and
// says nothing, holding open only the terminal the test gives it, so that
// which terminals it "has" is exactly known.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "terminal_fixture.h"

namespace {

const std::string BUSY_REASON =
    " accepted the connection but did not answer within 1 s: it is busy (a command that blocks "
    "Emacs is running, or Emacs is stopped)\n";

// An Emacs that is stuck: it accepts connections (the kernel would, for a
// blocked Emacs) but never greets nor reads. Each accepted connection is
// reported as one byte on a pipe.
class busy_emacs {
 public:
  busy_emacs(const std::string& tmpdir, int terminal_fd) {
    const std::string dir = tmpdir + "/emacs" + std::to_string(getuid());
    mkdir(dir.c_str(), 0700);
    path_ = dir + "/veilgate";
    int report[2];
    if (pipe(report) != 0) return;
    pid_ = fork();
    if (pid_ == 0) serve(report[1], terminal_fd);
    close(report[1]);
    report_ = report[0];
    struct stat status {};
    for (int i = 0; i < 200 && stat(path_.c_str(), &status) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~busy_emacs() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
    unlink(path_.c_str());
  }
  busy_emacs(const busy_emacs&) = delete;
  busy_emacs& operator=(const busy_emacs&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return path_; }

  // Connections accepted so far.
  int connections() {
    char bytes[64];
    for (;;) {
      pollfd watch{report_, POLLIN, 0};
      if (poll(&watch, 1, 100) <= 0) break;
      const ssize_t got = read(report_, bytes, sizeof bytes);
      if (got <= 0) break;
      accepted_ += static_cast<int>(got);
    }
    return accepted_;
  }

 private:
  [[noreturn]] void serve(int report, int terminal_fd) const {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != report && fd != terminal_fd) close(fd);
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
      _exit(1);
    }
    for (;;) {
      if (accept(listener, nullptr, nullptr) >= 0 && write(report, "c", 1) != 1) _exit(1);
    }
  }

  std::string path_;
  pid_t pid_ = -1;
  int report_ = -1;
  int accepted_ = 0;
};

std::string host_name() {
  utsname names{};
  uname(&names);
  return names.nodename;
}

class BusyEmacs : public terminal_session {
 public:
  std::string socket_path() const {
    return tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  }
};

// Without the fallback the program gives up after the greeting wait, not
// after the request's time-out, and says why.
TEST_F(BusyEmacs, WithoutFallbackTheProgramFailsAfterTheGreetingWait) {
  busy_emacs busy(tmp.path(), -1);
  const auto started = std::chrono::steady_clock::now();
  launch({"--greeting-wait", "1"});
  EXPECT_EQ(program->wait_exit(20000), 1);
  const auto took = std::chrono::steady_clock::now() - started;
  // 60 s is the request's time-out: nowhere near it.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(program->stderr_text(), "veilgate-emacs: Emacs at " + socket_path() + BUSY_REASON);
  EXPECT_EQ(busy.connections(), 1);
}

// With the fallback, a terminal the busy Emacs has open is not asked on:
// Emacs would read the keys too. The start-up look serves the first
// dialog, which does not wait a second time.
TEST_F(BusyEmacs, TerminalThatEmacsHoldsIsRefused) {
  pseudo_terminal emacs_tty;
  busy_emacs busy(tmp.path(), open(emacs_tty.path().c_str(), O_RDWR | O_NOCTTY));
  launch({"--fallback=terminal", "--ttyname", emacs_tty.path(), "--greeting-wait", "1"});
  ASSERT_EQ(program->read_line(20000), "OK veilgate-emacs ready") << program->stderr_text();
  EXPECT_EQ(request("GETPIN", 20000),
            (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(busy.connections(), 1);
  EXPECT_EQ(emacs_tty.screen(), "");
  // The next dialog looks again, and is refused again.
  EXPECT_EQ(request("CONFIRM", 20000),
            (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(busy.connections(), 2);
  EXPECT_EQ(emacs_tty.screen(), "");
  const std::string refusal = "veilgate-emacs: not asking on " + emacs_tty.path() +
                              ": the busy Emacs (pid " + std::to_string(busy.pid()) +
                              ") has that terminal open and would take the keys typed there\n";
  EXPECT_EQ(program->stderr_text(),
            "veilgate-emacs: Emacs at " + socket_path() + BUSY_REASON +
                "veilgate-emacs: Emacs cannot be reached; asking on the terminal\n" + refusal +
                "veilgate-emacs: Emacs at " + socket_path() + BUSY_REASON + refusal);
}

TEST_F(BusyEmacs, AnotherTerminalIsAskedOn) {
  busy_emacs busy(tmp.path(), -1);
  start_on_terminal({"--greeting-wait", "1"});
  ASSERT_EQ(greeting, "OK veilgate-emacs ready") << program->stderr_text();
  EXPECT_EQ(ask("GETPIN", "typed-on-the-tty\r", "PIN: "), (lines{"D typed-on-the-tty", "OK"}));
  EXPECT_EQ(busy.connections(), 1);
  expect_modes_restored();
}

// Where the process table cannot be read, whether the busy Emacs holds the
// terminal cannot be told: the terminal is refused, saying why.
TEST_F(BusyEmacs, TerminalIsRefusedWhenEmacsTerminalsCannotBeTold) {
  const std::string refusal = proc_hiding_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  busy_emacs busy(tmp.path(), -1);
  launch_without_proc({"--fallback=terminal", "--ttyname", tty.path(), "--greeting-wait", "1"});
  ASSERT_EQ(program->read_line(20000), "OK veilgate-emacs ready") << program->stderr_text();
  EXPECT_EQ(request("GETPIN", 20000),
            (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(tty.screen(), "");
  EXPECT_NE(program->stderr_text().find(
                "veilgate-emacs: not asking on " + tty.path() + ": whether the busy Emacs (pid " +
                std::to_string(busy.pid()) +
                ") has that terminal open cannot be told, as the process table cannot be read, "
                "and it would take the keys typed there\n"),
            std::string::npos)
      << program->stderr_text();
}

using RestartedEmacs = program_session;

// Emacs stopped listening and started again after the program connected:
// the start-up connection is dead, and a new one takes the question.
TEST_F(RestartedEmacs, DeadStartUpConnectionIsReplacedOnce) {
  start();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  emacs.reset();
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  emacs->script("GETPIN", {"D after-the-restart", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D after-the-restart", "OK"}));
  EXPECT_EQ(emacs->connections(), 1);
  EXPECT_EQ(program->stderr_text(), "");
}

// Emacs gone for good: the replacement fails, with the reason, and the
// dialog fails with it.
TEST_F(RestartedEmacs, NoEmacsToReplaceItFailsTheDialog) {
  start();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  emacs.reset();
  const lines answer = request("GETPIN");
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[1].rfind("ERR 83886337", 0), 0u) << answer[1];
  EXPECT_NE(program->stderr_text().find("cannot use the Emacs socket"), std::string::npos);
}

using OwnerGone = program_session;

// A process that has ended, and one that has ended but was not reaped:
// nothing reaches Emacs. A live owner is asked for as usual.
TEST_F(OwnerGone, NothingIsAskedForAnOwnerThatHasEnded) {
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  pid_t reaped = fork();
  if (reaped == 0) _exit(0);
  waitpid(reaped, nullptr, 0);
  // Wait until the zombie really is one.
  for (int i = 0; i < 100 && waitpid(zombie, nullptr, WNOHANG | WNOWAIT) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  start();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  const struct {
    const char* name;
    pid_t pid;
  } rows[] = {{"ended and reaped", reaped}, {"zombie", zombie}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(request("OPTION owner=" + std::to_string(row.pid) + " " + host_name()), lines{"OK"});
    const lines answer = request("GETPIN");
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[1].rfind("ERR 83886337", 0), 0u) << answer[1];
    EXPECT_NE(
        program->stderr_text().find("the process the question is for (pid " +
                                    std::to_string(row.pid) + ") has ended: nothing is asked\n"),
        std::string::npos);
  }
  for (const std::string& line : emacs->lines()) {
    EXPECT_NE(line, "GETPIN");
  }
  waitpid(zombie, nullptr, 0);

  ASSERT_EQ(request("OPTION owner=" + std::to_string(getpid()) + " " + host_name()), lines{"OK"});
  emacs->script("GETPIN", {"D for-a-live-owner", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D for-a-live-owner", "OK"}));
}

// Where the process table cannot be read, an owner that cannot be looked
// up has not ended for all the program knows: Emacs asks, and the program
// says what it could not tell.
TEST_F(OwnerGone, AnOwnerThatCannotBeLookedUpIsAskedFor) {
  const std::string refusal = proc_hiding_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  launch_without_proc();
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
  ASSERT_EQ(request("OPTION owner=" + std::to_string(getpid()) + " " + host_name()), lines{"OK"});
  emacs->script("GETPIN", {"D asked-without-proc", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D asked-without-proc", "OK"}));
  const std::string told = program->stderr_text();
  EXPECT_EQ(told.find("has ended"), std::string::npos) << told;
  EXPECT_NE(told.find("whether the process the question is for (pid " + std::to_string(getpid()) +
                      ") still runs cannot be told: the process table cannot be read; asking\n"),
            std::string::npos)
      << told;
}

}  // namespace
