// The terminal's foreground check where the process table cannot be read
// (an empty tmpfs over /proc, in a mount namespace of the program's own):
// nobody's place on the terminal can be told, so nothing is asked there.
#include <gtest/gtest.h>

#include <string>

#include "terminal_fixture.h"

namespace {

using TerminalWithoutProc = terminal_session;

TEST_F(TerminalWithoutProc, ForegroundThatCannotBeToldIsRefused) {
  const std::string refusal = proc_hiding_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  launch_without_proc({"--fallback=terminal", "--ttyname", tty.path()});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
  for (const char* command : {"GETPIN", "CONFIRM"}) {
    SCOPED_TRACE(command);
    tty.clear();
    const lines answer = request(command);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().rfind("ERR ", 0), 0u) << answer.back();
    EXPECT_EQ(tty.screen(), "");
  }
  EXPECT_NE(program->stderr_text().find(
                tty.path() +
                ": who is in the foreground of the terminal cannot be told, as the process table "
                "cannot be read, and the caller named no process that asks; not asking there"),
            std::string::npos)
      << program->stderr_text();
}

}  // namespace
