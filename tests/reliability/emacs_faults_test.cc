// A broken or hostile Emacs against the real program: it dies in the middle
// of a line, floods, sends megabyte lines, answers twice, trickles, or is
// gone and leaves a stale socket. Each dialog ends with an answer within its
// time-out; a passphrase the caller receives is always the one Emacs gave
// as its answer to that very dialog; and the next dialog works again.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "reliability_fixture.h"

namespace {

using EmacsFaults = reliability_session;

const lines GENERAL_ERROR = {"S ERROR emacs.emacs 83886337 ", "ERR 83886337 General error"};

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

// Emacs answers a question twice: the stray second answer comes while the
// caller's next question is on its way. A connection carries one question,
// so the next question gets Emacs's real answer to it, whenever that comes.
TEST_F(EmacsFaults, AnswersTwice) {
  struct row {
    const char* name;
    std::string question;
    lines first_reply;   // the answer, then a stray one 1.5 s later
    lines first_answer;  // what the caller gets for the first question
    lines second_reply;  // the real answer to the next question, 1.5 s later
    lines second_answer;
  };
  const lines not_confirmed = {"S ERROR emacs.emacs 83886194 ", "ERR 83886194 Not confirmed"};
  const row rows[] = {
      {"CONFIRM refused, then a stray OK",
       "CONFIRM",
       {"ERR 83886194 Not confirmed", "<sleep 1500>", "OK"},
       not_confirmed,
       {"<sleep 1500>", "ERR 83886194 Not confirmed"},
       not_confirmed},
      {"GETPIN answered, then a stray passphrase",
       "GETPIN",
       {"D Pw-First", "OK", "<sleep 1500>", "D Pw-Stray", "OK"},
       {"D Pw-First", "OK"},
       {"<sleep 1500>", "D Pw-Second", "OK"},
       {"D Pw-Second", "OK"}},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emacs->script(r.question, r.first_reply);
    EXPECT_EQ(request(r.question), r.first_answer);
    const int before = emacs->connections();
    emacs->script(r.question, r.second_reply);
    EXPECT_EQ(request(r.question, 30000), r.second_answer);
    EXPECT_EQ(emacs->connections(), before + 1);
  }
}

// Emacs behaviours around one question, with the caller's answer and how
// long the caller may have to wait for it: every wait ends within the
// request's time-out, and a wait that runs out is a time-out.
TEST_F(EmacsFaults, OneQuestionUnderEachBehaviour) {
  const lines timed_out = {"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"};
  struct row {
    const char* name;
    lines before;                         // requests before the question (each OK)
    void (*emacs_does)(stand_in_emacs&);  // what Emacs is scripted to do
    std::string question;
    lines answer;
    int wait_ms;                 // the caller's bounded wait; Emacs alone would take far longer
    const char* told = nullptr;  // the reason the caller is sent on a comment line
  };
  const row rows[] = {
      {"a text's reply comes after the time-out",
       {"SETTIMEOUT 1", "SETDESC slow"},
       [](stand_in_emacs& e) {
         e.script("SETDESC", {"<sleep 20000>", "OK"});
       },
       "GETPIN",
       timed_out,
       5000},
      {"a time-out that reads as 0 is none: a greeting 0.3 s late is awaited",
       {"SETTIMEOUT abc"},
       [](stand_in_emacs& e) {
         e.set_greeting({"<sleep 300>", "OK"});
       },
       "CONFIRM",
       {"OK"},
       5000},
      {"the dialog's connection is never greeted",
       {"SETTIMEOUT 1"},
       [](stand_in_emacs& e) { e.set_greeting({}); },
       "GETPIN",
       timed_out,
       5000},
      {"a refused text fails the dialog, and the caller is told",
       {"SETTIMEOUT 60", "SETDESC refused"},
       [](stand_in_emacs& e) {
         e.set_greeting({"OK"});
         e.script("SETDESC", {"ERR 83886335 Unknown command"});
       },
       "GETPIN",
       {"S ERROR emacs.emacs 83886335 ", "ERR 83886335 Unknown error code"},
       10000,
       "veilgate-emacs: Emacs refused the SETDESC text (ERR 83886335); the question is not asked"},
      {"an error value whose code is 0",
       {},
       [](stand_in_emacs& e) { e.script("GETPIN", {"ERR 83886080 odd"}); },
       "GETPIN",
       GENERAL_ERROR,
       10000},
      {"no frame to ask on: Emacs's value is passed on",
       {},
       [](stand_in_emacs& e) { e.script("CONFIRM", {"ERR 85 No frame"}); },
       "CONFIRM",
       {"S ERROR emacs.emacs 85 ", "ERR 85 No frame to ask on"},
       10000},
  };
  start();
  // The start-up connection serves a first dialog; every row then runs on
  // a connection of its own.
  ASSERT_EQ(request("CONFIRM"), lines{"OK"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const std::string& line : r.before) ASSERT_EQ(request(line), lines{"OK"}) << line;
    r.emacs_does(*emacs);
    EXPECT_EQ(request(r.question, r.wait_ms), r.answer);
    if (r.told != nullptr) {
      const auto& told = program->reason_comments();
      EXPECT_NE(std::find(told.begin(), told.end(), r.told), told.end());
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
  EXPECT_EQ(request("GETPIN", 4000),
            (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
}

// A reply that is late but still within the time-out is the answer.
TEST_F(EmacsFaults, LateWithinTheTimeOut) {
  start();
  ASSERT_EQ(request("SETTIMEOUT 3"), lines{"OK"});
  emacs->script("GETPIN", {"<sleep 1500>", "D Pw-Slow", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-Slow", "OK"}));
}

// A stand-in that swallows a text command's reply and then closes ends the
// connection halfway through the texts; the dialog is refused.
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
