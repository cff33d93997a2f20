// A broken or hostile Emacs against the real program: it dies in the middle
// of a line, floods, sends megabyte lines, answers twice, trickles, or is
// gone and leaves a stale socket. Each dialog ends with an answer within its
// time-out; a passphrase the caller receives is always the one Emacs gave
// as its answer to that very dialog; and the next dialog works again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "reliability_fixture.h"

namespace {

using EmacsFaults = reliability_session;

const lines GENERAL_ERROR = {"S ERROR emacs.? 83886337 ", "ERR 83886337 General error"};

// After a fault, a plain dialog must work (on a fresh connection when the
// old one was dropped).
void expect_recovery(reliability_session& t) {
  t.emacs->script("GETPIN", {"D Pw-Recovered", "OK"});
  EXPECT_EQ(t.request("GETPIN"), (lines{"D Pw-Recovered", "OK"}));
}

struct reply_row {
  const char* name;
  lines reply;   // the stand-in's answer to GETPIN
  lines answer;  // what the caller must get
};

void walk(reliability_session& t, const reply_row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(rows[i].name);
    t.emacs->script("GETPIN", rows[i].reply);
    EXPECT_EQ(t.request("GETPIN", 30000), rows[i].answer);
    expect_recovery(t);
  }
}

TEST_F(EmacsFaults, RepliesThatEndBadly) {
  const reply_row rows[] = {
      {"dies in the middle of a data line", {"<raw>D Pw-Ha", "<close>"}, GENERAL_ERROR},
      {"dies in the middle of OK", {"D Pw-Almost", "<raw>O", "<close>"}, GENERAL_ERROR},
      {"dies before answering", {"<close>"}, GENERAL_ERROR},
      {"ERR without a number", {"ERR "}, GENERAL_ERROR},
      {"ERR 0 is no success", {"ERR 0"}, GENERAL_ERROR},
      {"ERR out of range", {"ERR 99999999999"}, GENERAL_ERROR},
      {"a flood of data lines", {"<repeat 100000>D Pw-Flood-0123456789", "OK"}, GENERAL_ERROR},
      {"a flood of comments, then the answer",
       {"<repeat 200000># still busy", "D Pw-After-Flood", "OK"},
       {"D Pw-After-Flood", "OK"}},
      // Each junk line costs a line on stderr, which nobody drains here.
      {"junk lines, then the answer",
       {"<repeat 500>junk", "D Pw-After-Junk", "OK"},
       {"D Pw-After-Junk", "OK"}},
  };
  start();
  walk(*this, rows, std::size(rows));
}

// Lines longer than the receive buffer. The passphrase is the D line's
// payload, so a megabyte data line cannot be answered with success; and a
// line is a line, so no piece of a long comment may become data.
TEST_F(EmacsFaults, MegabyteLines) {
  const reply_row rows[] = {
      {"a megabyte data line", {"D " + std::string(1 << 20, 'm'), "OK"}, GENERAL_ERROR},
      {"a long comment with a data line inside",
       {"# " + std::string(1000, 'c') + "D Pw-Hidden-In-Comment", "D Pw-Real", "OK"},
       {"D Pw-Real", "OK"}},
      {"a megabyte comment, then the answer",
       {"# " + std::string(1 << 20, 'c'), "D Pw-After-Long", "OK"},
       {"D Pw-After-Long", "OK"}},
  };
  start();
  walk(*this, rows, std::size(rows));
}

// Emacs answers a dialog twice. The second answer must not be taken as the
// reply to anything the program sends later.
// The stand-in answers the texts after a pause, as a person does, so the
// stray answer and the real ones never arrive in one piece.
TEST_F(EmacsFaults, AnswersTwice) {
  start();
  emacs->script("GETPIN", {"D Pw-First", "OK", "<sleep 200>", "D Pw-Second", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-First", "OK"}));
  usleep(400 * 1000);  // the second answer is in the socket now
  for (const char* next : {"Pw-Third", "Pw-Fourth"}) {
    SCOPED_TRACE(next);
    emacs->script("SETTITLE", {"<sleep 100>", "OK"});
    emacs->script("SETPROMPT", {"<sleep 100>", "OK"});
    emacs->script("GETPIN", {std::string("D ") + next, "OK"});
    const lines answer = request("GETPIN");
    ASSERT_FALSE(answer.empty());
    // Either this dialog's answer, or a refusal; never anything else.
    if (answer.back() == "OK") {
      EXPECT_EQ(received_data(answer), next);
    }
  }
}

// An Emacs that sends one byte a second, each within the time-out of one
// second: the dialog as a whole must still end within its time-out.
TEST_F(EmacsFaults, TrickleIsBoundByTheTimeOut) {
  start();
  ASSERT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  emacs->script("GETPIN", {"<trickle 900>D Pw", "<trickle 900>OK"});
  // Bounded wait: a time-out of 1 s plus generous slack, far below the
  // trickle's 8 s.
  EXPECT_EQ(request("GETPIN", 4000), (lines{"S ERROR emacs.? 83886142 ", "ERR 83886142 Timeout"}));
}

// A reply that is late but still within the time-out is the answer.
TEST_F(EmacsFaults, LateWithinTheTimeOut) {
  start();
  ASSERT_EQ(request("SETTIMEOUT 3"), lines{"OK"});
  emacs->script("GETPIN", {"<sleep 1500>", "D Pw-Slow", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-Slow", "OK"}));
}

// A stand-in that swallows a text command's reply and then closes drops
// the connection halfway through the texts; the dialog is refused.
TEST_F(EmacsFaults, DiesDuringTheTexts) {
  start();
  emacs->script("SETDESC", {"<close>"});
  ASSERT_EQ(request("SETDESC Text that kills"), lines{"OK"});
  EXPECT_EQ(request("GETPIN"), GENERAL_ERROR);
  expect_recovery(*this);
}

// Emacs stops between dialogs, leaving different things at the socket's
// place; every dialog meanwhile is refused, none hangs, and a restarted
// Emacs is found again.
TEST_F(EmacsFaults, GoneBetweenDialogs) {
  start();
  EXPECT_EQ(request("CONFIRM"), lines{"OK"});
  const std::string path = emacs->socket_path();
  emacs.reset();  // removes the socket file

  struct row {
    const char* name;
    void (*leave)(const std::string& path);
  };
  const row rows[] = {
      {"nothing", [](const std::string&) {}},
      {"a stale socket",
       [](const std::string& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       }},
      {"a plain file", [](const std::string& p) { std::ofstream(p) << "not a socket\n"; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    unlink(path.c_str());
    r.leave(path);
    EXPECT_EQ(request("CONFIRM"), GENERAL_ERROR);
    EXPECT_EQ(request("GETPIN"), GENERAL_ERROR);
  }
  unlink(path.c_str());
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  expect_recovery(*this);
}

}  // namespace
