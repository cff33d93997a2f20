// Whole sessions with the real program over real pipes.
#include <gtest/gtest.h>

#include <string>

#include "program_session.h"
#include "veilgate_version.h"

namespace {

using Session = program_session;

// Closing stdin is a regular way to end a session: without a BYE the program still exits with 0
// and writes nothing to stderr.
TEST_F(Session, GreetsAndEndsWithStatus0AtEndOfInput) {
  start();
  EXPECT_EQ(greeting, "OK veilgate-emacs ready");
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(program->stderr_text(), "");
}

TEST_F(Session, Transcript) {
  start();
  struct step {
    std::string request;
    lines answer;
  };
  // GETINFO matches its argument exactly: a capital letter or a trailing blank is already a
  // parameter error, while command names may be in lower case.
  const step steps[] = {
      {"SETDESC Enter the passphrase", {"OK"}},
      {"RESET", {"OK"}},
      {"setdesc lower case reaches SETDESC", {"OK"}},
      {"# a comment gets no answer", {}},
      {"", {}},
      {"NOP", {"OK"}},
      {"FROBNICATE now", {"ERR 83886355 Unknown command"}},
      {"CLEARPASSPHRASE cache-entry", {"ERR 83886337 General error"}},
      {"GETINFO version", {"D " VEILGATE_VERSION_STRING, "OK"}},
      {"GETINFO flavor", {"D emacs", "OK"}},
      {"GETINFO Version", {"ERR 83886360 Parameter error"}},
      {"GETINFO version ", {"ERR 83886360 Parameter error"}},
      {"GETINFO", {"ERR 83886360 Parameter error"}},
      {"OPTION no-such-option=1", {"ERR 83886254 Unknown option"}},
      {"END", {"ERR 83886354 Unexpected command"}},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.request);
    ASSERT_TRUE(program->send_line(s.request));
    // Nothing is read here, yet a wrong answer to a comment or an empty line would not go
    // unnoticed: the next step would read it in place of its own.
    if (s.answer.empty()) continue;
    EXPECT_EQ(program->read_answer(), s.answer);
  }
  EXPECT_EQ(request("BYE"), lines{"OK"});
  EXPECT_EQ(program->wait_exit(), 0);
}

// In ttyinfo a text that was never set prints as "-", but an empty one prints as nothing, hence
// the two blanks after D in the last answer. A ttyname that does not exist turns the fourth field
// into "?".
TEST_F(Session, PidAndTtyinfo) {
  start();
  EXPECT_EQ(request("GETINFO pid"), (lines{"D " + std::to_string(program->pid()), "OK"}));
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D - - - - 0/0 2", "OK"}));
  EXPECT_EQ(request("OPTION ttyname=/no/such/tty"), lines{"OK"});
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D /no/such/tty - - ? 0/0 2", "OK"}));
  EXPECT_EQ(request("OPTION ttyname="), lines{"OK"});
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D  - - - 0/0 2", "OK"}));
}

// All four spellings reach the option handler with the same key and value.
TEST_F(Session, OptionSpellings) {
  start();
  for (const char* spelling :
       {"OPTION display=:7", "OPTION --display=:7", "OPTION display :7", "OPTION display = :7"}) {
    SCOPED_TRACE(spelling);
    // Puts another value in first; otherwise the ":7" left by the previous spelling would hide one
    // that does nothing.
    EXPECT_EQ(request("OPTION display=reset"), lines{"OK"});
    EXPECT_EQ(request(spelling), lines{"OK"});
    EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D - - :7 - 0/0 2", "OK"}));
  }
}

TEST_F(Session, OverlongLineIsRefusedOnceAndServingGoesOn) {
  start();
  EXPECT_EQ(request("SETDESC " + std::string(992, 'x')), lines{"OK"});  // 1000 bytes
  EXPECT_EQ(request("SETDESC " + std::string(993, 'x')),                // 1001 bytes
            lines{"ERR 83886343 Line too long"});
  // An ordinary answer here shows that the rest of the refused line was dropped and not taken for
  // another command.
  EXPECT_EQ(request("GETINFO version"), (lines{"D " VEILGATE_VERSION_STRING, "OK"}));
  // A megabyte line costs one answer too.
  EXPECT_EQ(request("SETDESC " + std::string(1 << 20, 'y')), lines{"ERR 83886343 Line too long"});
  EXPECT_EQ(request("NOP"), lines{"OK"});
}

TEST_F(Session, CallerClosingStdoutWhileAnsweringEndsWithStatus0) {
  start();
  // Enough HELP answers that the program is still writing when the caller
  // goes away.
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "HELP\n";
  // The reading end must be closed before the burst is sent, so that the program's answers meet a
  // broken pipe. The result of send_raw is not checked, since the program may exit before it has
  // read everything.
  program->close_stdout();
  program->send_raw(burst);
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_NE(program->stderr_text().find("veilgate-emacs: Lunket processing failed: Write error"),
            std::string::npos);
}

TEST_F(Session, HelpListsRegisteredCommandsFirst) {
  start();
  const lines answer = request("HELP");
  // Guards the index 19 below: twenty registered commands come first, and the closing OK makes at
  // least 21 lines.
  ASSERT_GE(answer.size(), 21u);
  EXPECT_EQ(answer.front(), "# SETDESC");
  EXPECT_EQ(answer[19], "# CLEARPASSPHRASE");
  EXPECT_EQ(answer.back(), "OK");
}

TEST_F(Session, WithoutEmacsTheProgramRefusesToServe) {
  launch();  // no stand-in: there is no socket
  EXPECT_EQ(program->wait_exit(), 1);
  // read_line sets the program's own "# veilgate-emacs: " comments aside, so no value here means
  // no greeting, not a silent stdout.
  EXPECT_EQ(program->read_line(100), std::nullopt);
  const std::string path = tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  EXPECT_EQ(program->stderr_text(), "stat: No such file or directory\n" + socket_advice(path));
}

}  // namespace
