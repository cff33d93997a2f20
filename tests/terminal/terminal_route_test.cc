// Where the real program asks: on the terminal when Emacs cannot (no Emacs
// at start-up, or Emacs answers that it has no frame), in Emacs otherwise,
// as the fallback setting of the command line or the configuration file
// says; terminals that cannot be used; and the terminal's modes when a
// signal ends the program in the middle of a dialog.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "terminal_fixture.h"

namespace {

using TerminalRoute = terminal_session;

const std::string NO_FRAME = "ERR 83886165 No frame to ask on";

TEST_F(TerminalRoute, NoFrameInEmacsMovesTheDialogToTheTerminal) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  start_on_terminal();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  ASSERT_EQ(request("SETDESC Unlock the key"), lines{"OK"});

  emacs->script("GETPIN", {NO_FRAME});
  EXPECT_EQ(ask("GETPIN", "from-the-tty\r", "Unlock the key\nPIN: "),
            (lines{"D from-the-tty", "OK"}));
  emacs->script("CONFIRM", {NO_FRAME});
  EXPECT_EQ(ask("CONFIRM", "o", "[o] OK  [c] Cancel"), lines{"OK"});
  expect_modes_restored();

  // Emacs asked, and its answers stand: the terminal stays silent.
  tty.clear();
  emacs->script("GETPIN", {"D from-emacs", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D from-emacs", "OK"}));
  emacs->script("GETPIN", {"ERR 83886179 Operation cancelled"});
  EXPECT_EQ(request("GETPIN"),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
  emacs->script("CONFIRM", {"ERR 83886194 Not confirmed"});
  EXPECT_EQ(request("CONFIRM"),
            (lines{"S ERROR emacs.emacs 83886194 ", "ERR 83886194 Not confirmed"}));
  EXPECT_EQ(tty.screen(), "");
}

// Each dialog looks for Emacs anew: one that starts after the program is
// asked from then on.
// The reason Emacs cannot be reached is told at start-up, not again for
// each dialog that finds it still missing.
TEST_F(TerminalRoute, EmacsThatStartsLaterTakesTheNextDialog) {
  start_on_terminal();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  EXPECT_EQ(ask("GETPIN", "on-the-tty\r", "PIN: "), (lines{"D on-the-tty", "OK"}));
  EXPECT_EQ(ask("CONFIRM", "o", "[o] OK  [c] Cancel"), lines{"OK"});
  EXPECT_EQ(request("GETINFO version"), (lines{"D 1.2.0", "OK"}));
  EXPECT_EQ(program->stderr_text(),
            "stat: No such file or directory\n" +
                socket_advice(tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate") +
                "veilgate-emacs: Emacs cannot be reached; asking on the terminal\n");

  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  emacs->script("GETPIN", {"D in-emacs", "OK"});
  tty.clear();
  EXPECT_EQ(request("GETPIN"), (lines{"D in-emacs", "OK"}));
  EXPECT_EQ(emacs->connections(), 1);
  EXPECT_EQ(tty.screen(), "");
}

// Emacs answers the first dialog and then stops listening: the next dialog
// finds no Emacs, says why once, and is asked on the terminal.
TEST_F(TerminalRoute, EmacsThatGoesAwayLeavesTheNextDialogToTheTerminal) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  start_on_terminal();
  ASSERT_EQ(greeting, "OK veilgate-emacs ready");
  emacs->script("GETPIN", {"D from-emacs", "OK"});
  tty.clear();
  EXPECT_EQ(request("GETPIN"), (lines{"D from-emacs", "OK"}));
  EXPECT_EQ(tty.screen(), "");
  EXPECT_EQ(program->stderr_text(), "");

  emacs.reset();
  EXPECT_EQ(ask("GETPIN", "from-the-tty\r", "PIN: "), (lines{"D from-the-tty", "OK"}));
  expect_modes_restored();
  EXPECT_EQ(ask("CONFIRM", "o", "[o] OK  [c] Cancel"), lines{"OK"});
  EXPECT_EQ(request("GETINFO version"), (lines{"D 1.2.0", "OK"}));
  // Told when Emacs went, not again for the dialog after.
  EXPECT_EQ(program->stderr_text(),
            "stat: No such file or directory\n" +
                socket_advice(tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate"));
}

TEST_F(TerminalRoute, WithoutFallbackTheNoFrameValueReachesTheCaller) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  launch({"--ttyname", tty.path()});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  emacs->script("GETPIN", {NO_FRAME});
  EXPECT_EQ(request("GETPIN"), (lines{"S ERROR emacs.emacs 83886165 ", NO_FRAME}));
  EXPECT_EQ(tty.screen(), "");
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The fallback chosen in the configuration file, and the command line over
// it; without the fallback no Emacs means no serving, as before.
TEST_F(TerminalRoute, FallbackFromTheConfigurationFile) {
  const std::string dir = tmp.path() + "/config-home/veilgate-emacs";
  ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
  write_file(dir + "/config", "# ask on the terminal when Emacs cannot\nfallback terminal\n");
  const child_process::env_changes env = {{"XDG_CONFIG_HOME", tmp.path() + "/config-home"}};

  launch({"--ttyname", tty.path()}, env);
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  EXPECT_EQ(ask("GETPIN", "configured\r", "PIN: "), (lines{"D configured", "OK"}));
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;
  } refusing[] = {
      {"the command line wins", {"--fallback=none"}, "fallback terminal\n"},
      {"--no-config", {"--no-config"}, "fallback terminal\n"},
      {"fallback none in the file", {}, "fallback none\n"},
      {"no file", {}, ""},
  };
  for (const auto& row : refusing) {
    SCOPED_TRACE(row.name);
    if (row.file.empty()) {
      unlink((dir + "/config").c_str());
    } else {
      write_file(dir + "/config", row.file);
    }
    std::vector<std::string> args = {"--ttyname", tty.path()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    launch(args, env);
    EXPECT_EQ(program->read_line(2000), std::nullopt);
    EXPECT_EQ(program->wait_exit(), 1);
    EXPECT_EQ(program->stderr_text(),
              "stat: No such file or directory\n" +
                  socket_advice(tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate"));
  }
}

// Nothing but a terminal is ever read: not a file, not a pipe, not the
// program's own standard input.
TEST_F(TerminalRoute, TerminalsThatCannotBeUsed) {
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int fifo_fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fifo_fd, 0);
  ASSERT_EQ(write(fifo_fd, "fifo-secret\n", 12), 12);
  const std::string file = tmp.path() + "/file";
  write_file(file, "file-secret\n");

  const std::string not_a_terminal = "ERR 83918947 Inappropriate ioctl for device";
  const struct {
    const char* name;
    std::string path;
    std::string message;
    std::string last_line;
  } rows[] = {
      {"a FIFO", fifo, fifo + ": not a terminal; not reading it\n", not_a_terminal},
      {"a file", file, file + ": not a terminal; not reading it\n", not_a_terminal},
      {"a device that is no terminal", "/dev/null", "/dev/null: not a terminal; not reading it\n",
       not_a_terminal},
      {"a missing device", tmp.path() + "/gone", tmp.path() + "/gone: No such file or directory\n",
       "No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    launch({"--fallback=terminal", "--ttyname", row.path});
    ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
    // The request after GETPIN comes in the same write: were the dialog to
    // read standard input, it would take it.
    program->send_raw("GETPIN\nGETINFO version\n");
    const lines answer = program->read_answer();
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0].rfind("S ERROR emacs.tty ", 0), 0u) << answer[0];
    EXPECT_NE(answer[1].find(row.last_line), std::string::npos) << answer[1];
    EXPECT_EQ(program->read_answer(), (lines{"D 1.2.0", "OK"}));
    EXPECT_NE(program->stderr_text().find("veilgate-emacs: " + row.message), std::string::npos)
        << program->stderr_text();
  }
  char left[32] = {};
  EXPECT_EQ(read(fifo_fd, left, sizeof left), 12) << "the FIFO was read";
  close(fifo_fd);

  // No terminal known at all: the value for "not a terminal", which a
  // caller shows as such, and the reason on the caller's side too.
  launch({"--fallback=terminal"});
  ASSERT_EQ(program->read_line(), "OK veilgate-emacs ready");
  EXPECT_EQ(request("CONFIRM"), (lines{"S ERROR emacs.tty 83918947 no terminal known",
                                       "ERR 83918947 Inappropriate ioctl for device"}));
  EXPECT_NE(std::find(program->reason_comments().begin(), program->reason_comments().end(),
                      "veilgate-emacs: no terminal to ask on: the caller named none"),
            program->reason_comments().end());
  EXPECT_NE(
      program->stderr_text().find("veilgate-emacs: no terminal to ask on: the caller named none\n"),
      std::string::npos);
}

TEST_F(TerminalRoute, SignalDuringThePromptRestoresTheModes) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    start_on_terminal();
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: "));
    EXPECT_EQ(tty.modes().c_lflag & ECHO, 0u) << "echo is off while the dialog asks";
    tty.type("typed-half");
    kill(program->pid(), signal_number);
    EXPECT_EQ(program->wait_exit(), 128 + signal_number);
    expect_modes_restored();
  }
}

TEST_F(TerminalRoute, TerminalThatHangsUp) {
  start_on_terminal();
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: "));
  tty.hang_up();
  EXPECT_EQ(program->read_answer(),
            (lines{"S ERROR emacs.tty 83886350 ", "ERR 83886350 Read error"}));
  EXPECT_EQ(request("GETINFO version"), (lines{"D 1.2.0", "OK"}));
}

}  // namespace
