// Dialogs end to end: a caller drives the real program, which asks a scripted
// stand-in for Emacs over a real socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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
       {"S ERROR emacs.? 83886194 ", "ERR 83886194 Not confirmed"}},
      {"CONFIRM",
       {"ERR 83886179 Operation cancelled"},
       {"S ERROR emacs.? 83886179 ", "ERR 83886179 Operation cancelled"}},
      {"CONFIRM", {"ERR 99"}, {"S ERROR emacs.? 99 ", "ERR 99 Operation cancelled"}},
      {"MESSAGE", {"OK"}, {"OK"}},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.command + " " + r.emacs_reply.front());
    const size_t before = emacs->lines().size();
    emacs->script("CONFIRM", r.emacs_reply);
    EXPECT_EQ(request("SETDESC Really?"), lines{"OK"});
    EXPECT_EQ(request(r.command), r.answer);
    EXPECT_EQ(received_since(*emacs, before),
              (lines{"SETTITLE veilgate-emacs", "SETDESC Really?", "CONFIRM"}));
  }
}

TEST_F(Dialog, CancelledGetpin) {
  start();
  emacs->script("GETPIN", {"ERR 83886179 Operation cancelled"});
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.? 83886179 ", "ERR 83886179 Operation cancelled"}));
}

// A dialog that timed out leaves the connection out of step; the late answer
// must never be taken for the next dialog, which runs on a fresh connection.
TEST_F(Dialog, TimeOutThenAFreshConnection) {
  start();
  EXPECT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  emacs->script("CONFIRM", {"<silent>"});
  EXPECT_EQ(request("CONFIRM"), (lines{"S ERROR emacs.? 83886142 ", "ERR 83886142 Timeout"}));
  EXPECT_EQ(emacs->connections(), 1);
  emacs->script("GETPIN", {"D fresh", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D fresh", "OK"}));
  EXPECT_EQ(emacs->connections(), 2);
}

TEST_F(Dialog, EmacsGoneMidDialogIsAFailure) {
  start();
  emacs->script("GETPIN", {"D half-an-answ", "<close>"});
  EXPECT_EQ(request("GETPIN"), (lines{"S ERROR emacs.? 83886337 ", "ERR 83886337 General error"}));
}

// A restarted Emacs: the old connection has ended, which the program sees
// before the next dialog, so that dialog already reaches the new Emacs.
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
  EXPECT_GT(after.st_mtime, before.st_mtime);
}

// Start-up refusals: a message on stderr, exit status 1, and no greeting.
class StartupRefusal : public program_session {
 protected:
  void expect_refused(const std::string& message) {
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_EQ(program->read_line(100), std::nullopt);
    EXPECT_NE(program->stderr_text().find(message), std::string::npos) << program->stderr_text();
  }
};

TEST_F(StartupRefusal, ErrGreeting) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path(), lines{"ERR 83886179 go away"});
  launch();
  expect_refused("");
}

TEST_F(StartupRefusal, GreetingThatEndsWithTheStream) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path(), lines{"<close>"});
  launch();
  expect_refused("");
}

TEST_F(StartupRefusal, SocketOwnedByAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the socket away";
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  ASSERT_EQ(chown(emacs->socket_path().c_str(), 65534, 65534), 0);
  launch();
  expect_refused("socket is not owned by the same user\n");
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
  expect_refused("connect: Connection refused\n");
}

TEST_F(StartupRefusal, PathTooLong) {
  // "/emacs0/veilgate" is 16 characters (for uid 0); make the whole 108.
  const std::string uid = std::to_string(getuid());
  const std::string tmpdir = std::string("/").append(108 - 15 - uid.size() - 1, 'd');
  launch({}, {{"TMPDIR", tmpdir}});
  expect_refused("socket name is too long\n");
}

}  // namespace
