// Dialogs end to end: a caller drives the real program, which asks a scripted
// stand-in for Emacs over a real socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "program_session.h"

namespace {

using Dialog = program_session;

// The lines Emacs received from the given index on.
lines received_since(stand_in_emacs& emacs, size_t first) {
  const lines all = emacs.lines();
  return lines(all.begin() + static_cast<long>(first), all.end());
}

TEST_F(Dialog, GetpinSendsTheTextsInOrderAndReturnsThePassphrase) {
  start();
  for (const char* line : {"SETDESC Enter the passphrase for%0Athe key 'work'", "SETPROMPT Pass:",
                           "SETREPEAT Repeat:", "SETREPEATERROR No match", "SETERROR 100%25 wrong",
                           "SETOK _Unlock", "SETCANCEL", "SETNOTOK _No", "SETTITLE Unlock"}) {
    ASSERT_EQ(request(line), lines{"OK"}) << line;
  }
  emacs->script("GETPIN", {"D correct horse%25battery", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"S PIN_REPEATED", "D correct horse%25battery", "OK"}));
  EXPECT_EQ(emacs->lines(), (lines{
                                "SETTITLE Unlock",
                                "SETDESC Enter the passphrase for%0Athe key 'work'",
                                "SETERROR 100%25 wrong",
                                "SETPROMPT Pass:",
                                "SETREPEAT Repeat:",
                                "SETREPEATERROR No match",
                                "SETOK _Unlock",
                                "SETCANCEL ",
                                "SETNOTOK _No",
                                "GETPIN",
                            }));
}

TEST_F(Dialog, DefaultsAndTitleFromTheProgramName) {
  start();
  ASSERT_EQ(request("OPTION default-ok=Yes"), lines{"OK"});
  ASSERT_EQ(request("OPTION default-cancel=Nope"), lines{"OK"});
  emacs->script("GETPIN", {"OK"});
  EXPECT_EQ(request("GETPIN"), lines{"OK"});
  EXPECT_EQ(emacs->lines(), (lines{"SETTITLE veilgate-emacs", "SETPROMPT PIN:", "SETOK Yes",
                                   "SETCANCEL Nope", "GETPIN"}));
}

TEST_F(Dialog, ConfirmAnswers) {
  struct row {
    std::string command;
    lines emacs_reply;
    lines answer;
  };
  const row rows[] = {
      {"CONFIRM", {"OK"}, {"OK"}},
      {"CONFIRM",
       {"ERR 83886194 Not confirmed"},
       {"S ERROR emacs.emacs 83886194 ", "ERR 83886194 Not confirmed"}},
      {"CONFIRM",
       {"ERR 83886179 Operation cancelled"},
       {"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}},
      {"CONFIRM", {"ERR 99"}, {"S ERROR emacs.emacs 99 ", "ERR 99 Operation cancelled"}},
      {"MESSAGE", {"OK"}, {"OK"}},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.command + " " + r.emacs_reply.front());
    const size_t before = emacs->lines().size();
    // A message reaches Emacs as a message: one button, nothing to refuse.
    emacs->script(r.command, r.emacs_reply);
    EXPECT_EQ(request("SETDESC Really?"), lines{"OK"});
    EXPECT_EQ(request(r.command), r.answer);
    EXPECT_EQ(received_since(*emacs, before),
              (lines{"SETTITLE veilgate-emacs", "SETDESC Really?", r.command}));
  }
}

TEST_F(Dialog, CancelledGetpin) {
  start();
  emacs->script("GETPIN", {"ERR 83886179 Operation cancelled"});
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
}

// A dialog that timed out closes its connection; the late answer must never
// be taken for the next dialog, which runs on a connection of its own.
TEST_F(Dialog, TimeOutThenAFreshConnection) {
  start();
  EXPECT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  emacs->script("CONFIRM", {"<silent>"});
  EXPECT_EQ(request("CONFIRM"), (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(emacs->connections(), 1);
  emacs->script("GETPIN", {"D fresh", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D fresh", "OK"}));
  EXPECT_EQ(emacs->connections(), 2);
}

TEST_F(Dialog, EmacsGoneMidDialogIsAFailure) {
  start();
  emacs->script("GETPIN", {"D half-an-answ", "<close>"});
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.emacs 83886337 ", "ERR 83886337 General error"}));
}

// A restarted Emacs: every dialog connects afresh, so the one after the
// restart already reaches the new Emacs.
TEST_F(Dialog, EmacsRestartedBetweenDialogs) {
  start();
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  emacs.reset();
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  EXPECT_EQ(emacs->connections(), 1);
}

// A malformed line in a passphrase answer may be the passphrase itself: it
// is reported by its length, never shown.
TEST_F(Dialog, MalformedPassphraseLineIsNotShown) {
  start();
  emacs->script("GETPIN", {"Dsecret-in-a-bad-line", "D good", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D good", "OK"}));
  emacs->script("CONFIRM", {"garbage line", "OK"});
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  const std::string messages = program->stderr_text();
  EXPECT_EQ(messages.find("secret-in-a-bad-line"), std::string::npos) << messages;
  EXPECT_NE(messages.find("invalid response: [21 bytes not shown]\n"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("invalid response: garbage line\n"), std::string::npos) << messages;
}

TEST_F(Dialog, TouchFileAdvances) {
  start();
  const std::string touch = tmp.path() + "/touched";
  close(creat(touch.c_str(), 0600));
  struct stat before;
  ASSERT_EQ(stat(touch.c_str(), &before), 0);
  EXPECT_EQ(request("OPTION touch-file=" + touch), lines{"OK"});
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  struct stat after;
  ASSERT_EQ(stat(touch.c_str(), &after), 0);
  // Later, though maybe within the same second: the stamps here are finer.
  EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
              (after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
               after.st_mtim.tv_nsec > before.st_mtim.tv_nsec));
}

// A process of this user on this host, named by an owner without a user id
// (as the agent in common use sends it), shows its command line; a process
// of another user shows its number only.
TEST_F(Dialog, TitleForAnOwnerWithoutUserId) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const std::string host = names.nodename;
  // This test's own process: same user. As root, a child run as nobody for
  // the other user; otherwise init, which is root's.
  const pid_t self = getpid();
  pid_t other = 1;
  pid_t child = -1;
  if (geteuid() == 0) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
      execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    other = child;
    // Until exec has happened the child still shows our user id.
    for (int i = 0; i < 200; ++i) {
      std::ifstream status("/proc/" + std::to_string(child) + "/status");
      std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
      if (text.find("Name:\tsleep") != std::string::npos) break;
      usleep(10 * 1000);
    }
  }
  // As the title shows it: the first 199 bytes, the arguments joined by
  // blanks, and the whole title cut to 199 characters.
  std::ifstream cmdline("/proc/" + std::to_string(self) + "/cmdline");
  std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  command = command.substr(0, 199);
  for (size_t i = 0; i + 1 < command.size(); ++i)
    command[i] = command[i] == '\0' ? ' ' : command[i];
  command = command.substr(0, command.find('\0'));

  start();
  struct row {
    pid_t pid;
    std::string title;
  };
  const row rows[] = {
      {self, ("[" + std::to_string(self) + "]@" + host + " (" + command + ")").substr(0, 199)},
      {other, "[" + std::to_string(other) + "]@" + host},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    const size_t before = emacs->lines().size();
    ASSERT_EQ(request("OPTION owner=" + std::to_string(r.pid) + " " + host), lines{"OK"});
    EXPECT_EQ(request("CONFIRM"), lines{"OK"});
    EXPECT_EQ(received_since(*emacs, before), (lines{"SETTITLE " + r.title, "CONFIRM"}));
  }
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// Started with a standard descriptor closed, the program must not hand
// that number to the Emacs socket.
TEST_F(Dialog, ClosedStandardDescriptors) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  auto started_with = [&](const std::string& redirection) {
    return std::make_unique<child_process>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" " + redirection, program_path()},
        child_process::env_changes{{"TMPDIR", tmp.path()}});
  };
  {
    SCOPED_TRACE("standard input closed: end of input, not requests from Emacs");
    program = started_with("0<&-");
    EXPECT_EQ(program->read_line(), "OK veilgate-emacs ready");
    EXPECT_EQ(program->wait_exit(), 0);
  }
  {
    SCOPED_TRACE("standard error closed: no message reaches Emacs");
    program = started_with("2>&-");
    EXPECT_EQ(program->read_line(), "OK veilgate-emacs ready");
    emacs->script("GETPIN", {"junk that makes a message", "D pw", "OK"});
    EXPECT_EQ(request("GETPIN"), (lines{"D pw", "OK"}));
    program->close_stdin();
    EXPECT_EQ(program->wait_exit(), 0);
  }
  {
    SCOPED_TRACE("standard output closed: no greeting nor answer reaches Emacs");
    const size_t before = emacs->lines().size();
    program = started_with("1>&-");
    // The caller leaves while the question is up: it is withdrawn.
    emacs->script("CONFIRM", {"<sleep 2000>", "OK"});
    ASSERT_TRUE(program->send_line("SETDESC out"));
    ASSERT_TRUE(program->send_line("CONFIRM"));
    ASSERT_TRUE(emacs->wait_for_lines(before + 3));
    program->close_stdin();
    EXPECT_EQ(program->wait_exit(), 0);
    ASSERT_TRUE(emacs->wait_for_lines(before + 4));
    EXPECT_EQ(received_since(*emacs, before),
              (lines{"SETTITLE veilgate-emacs", "SETDESC out", "CONFIRM", "CANCEL gone"}));
  }
  for (const std::string& line : emacs->lines()) {
    EXPECT_EQ(line.find("invalid response"), std::string::npos) << line;
    EXPECT_EQ(line.find("veilgate-emacs ready"), std::string::npos) << line;
  }
}

// Start-up refusals: exit status 1, no greeting, and on stderr every line
// the user needs to see why.
class StartupRefusal : public program_session {
 protected:
  std::string path() const {
    return tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  }
  void expect_refused(const std::string& messages) {
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_EQ(program->read_line(100), std::nullopt);
    EXPECT_EQ(program->stderr_text(), messages);
  }
};

TEST_F(StartupRefusal, GreetingsThatAreNotAccepted) {
  struct row {
    const char* name;
    lines greeting;
    std::vector<std::string> args;
    std::string why;
  };
  const row rows[] = {
      {"ERR", {"ERR 83886179 go away"}, {}, " refused the connection (ERR 83886179)"},
      {"ERR with code 0", {"ERR 83886080 odd"}, {}, " refused the connection (ERR 83886337)"},
      {"end of the stream",
       {"<close>"},
       {},
       " closed the connection without a greeting (a forward over ssh does so when the Emacs "
       "at its other end is not listening)"},
      // The start-up greeting is awaited no longer than --timeout says.
      {"silence",
       {},
       {"--timeout", "1"},
       " accepted the connection but did not answer within 1 s: it is busy (a command that "
       "blocks Emacs is running, or Emacs is stopped)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emacs = std::make_unique<stand_in_emacs>(tmp.path(), r.greeting);
    launch(r.args);
    expect_refused("veilgate-emacs: Emacs at " + path() + r.why + "\n");
    program.reset();
    emacs.reset();
  }
}

TEST_F(StartupRefusal, NoSocket) {
  launch();
  expect_refused("stat: No such file or directory\n" + socket_advice(path()));
}

TEST_F(StartupRefusal, SocketOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  ASSERT_EQ(chown(emacs->socket_path().c_str(), 65534, 65534), 0);
  launch();
  expect_refused("socket is not owned by the same user\n" + socket_advice(path()));
  EXPECT_EQ(emacs->connections(), 0);
}

TEST_F(StartupRefusal, StaleSocketFile) {
  const std::string dir = tmp.path() + "/emacs" + std::to_string(getuid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (dir + "/veilgate").c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // bound but nobody listens: a stale socket file
  launch();
  expect_refused("connect: Connection refused\n" + stale_socket_advice(path()));
}

TEST_F(StartupRefusal, PathTooLong) {
  // "/emacs0/veilgate" is 16 characters (for uid 0); make the whole 108.
  const std::string uid = std::to_string(getuid());
  const std::string tmpdir = std::string("/").append(108 - 15 - uid.size() - 1, 'd');
  launch({}, {{"TMPDIR", tmpdir}});
  expect_refused("socket name is too long\n" +
                 socket_advice(tmpdir + "/emacs" + uid + "/veilgate", true));
}

}  // namespace
