// The real program with its dialogs on a real pseudo-terminal: started with
// fallback terminal and the terminal's name, in its own TMPDIR (where no
// Emacs listens unless the test starts the stand-in there).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_session.h"
#include "pseudo_terminal.h"

class terminal_session : public program_session {
 public:
  void SetUp() override { fresh_modes = tty.modes(); }

  // Starts the program (fallback terminal, --ttyname) and reads its
  // greeting; `args` come after those two.
  void start_on_terminal(const std::vector<std::string>& args = {}) {
    std::vector<std::string> all = {"--fallback=terminal", "--ttyname", tty.path()};
    all.insert(all.end(), args.begin(), args.end());
    launch(all);
    greeting = program->read_line().value_or("<none>");
  }

  // Sends `command`, waits until `shown` is on the terminal, types `keys`
  // and returns the caller's answer.
  lines ask(const std::string& command, const std::string& keys, const std::string& shown) {
    tty.clear();
    program->send_line(command);
    EXPECT_TRUE(tty.wait_for(shown)) << "screen: [" << tty.screen() << "]";
    tty.type(keys);
    return program->read_answer();
  }

  // The terminal is back in the modes it had before the program touched it.
  void expect_modes_restored() {
    EXPECT_TRUE(same_modes(tty.modes(), fresh_modes));
    EXPECT_NE(tty.modes().c_lflag & ECHO, 0u);
    EXPECT_NE(tty.modes().c_lflag & ICANON, 0u);
  }

  pseudo_terminal tty;
  termios fresh_modes{};
};
