// The terminal dialog where others could see or take what is typed: a
// terminal of another user, a caller put in the background of a real shell
// (whose keys the shell would share), a program stopped and continued in
// the middle of a question, and a question longer than the window.
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "job_shell.h"
#include "terminal_fixture.h"

namespace {

const std::string BUSY = "ERR 83918860 Device or resource busy";

std::string host_name() {
  utsname names{};
  uname(&names);
  return names.nodename;
}

// "OPTION owner=..." naming `pid` as the process that asks.
std::string owner_option(pid_t pid) {
  return "OPTION owner=" + std::to_string(pid) + "/" + std::to_string(getuid()) + " " + host_name();
}

// A user made for the test, removed after it.
class second_user {
 public:
  second_user() {
    if (geteuid() != 0) {
      why_not_ = "only root can make a second user";
      return;
    }
    name_ = "vgtty" + std::to_string(getpid());
    if (std::system(
            ("useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1")
                .c_str()) != 0) {
      why_not_ = "useradd cannot make a user here";
      name_.clear();
    }
  }
  ~second_user() {
    if (!name_.empty()) (void)!std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  second_user(const second_user&) = delete;
  second_user& operator=(const second_user&) = delete;

  const std::string& name() const { return name_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string name_;
  std::string why_not_;
};

using TerminalHostile = terminal_session;

// A terminal chowned to another user, as a stale name or a reused number
// gives one, even with its mode open to all: nothing is shown there and
// nothing read.
TEST_F(TerminalHostile, AnotherUsersTerminalIsRefused) {
  second_user other;
  if (other.name().empty()) GTEST_SKIP() << other.why_not();
  ASSERT_EQ(std::system(("chown " + other.name() + " " + tty.path()).c_str()), 0);
  ASSERT_EQ(chmod(tty.path().c_str(), 0666), 0);
  start_on_terminal();
  for (const char* command : {"GETPIN", "CONFIRM"}) {
    SCOPED_TRACE(command);
    tty.clear();
    EXPECT_EQ(request(command), (lines{"S ERROR emacs.tty 83918850 terminal of another user",
                                       "ERR 83918850 Permission denied"}));
    EXPECT_EQ(tty.screen(), "");
  }
  EXPECT_NE(
      program->stderr_text().find("veilgate-emacs: " + tty.path() +
                                  ": the terminal belongs to another user; not asking there\n"),
      std::string::npos)
      << program->stderr_text();
  expect_modes_restored();
}

// The caller runs in a real shell on the terminal, as a signing command
// does, and the program (started by an agent elsewhere) is told who asks.
// While the caller is a background job, the shell reads the keys, so the
// dialog is refused; after `fg` it is asked.
TEST_F(TerminalHostile, BackgroundCallerRefusedForegroundCallerAsked) {
  if (job_shell::bash_path().empty()) GTEST_SKIP() << "bash is not installed";
  job_shell shell(tty);
  ASSERT_TRUE(shell.ready()) << tty.screen();
  const std::string pid_file = tmp.path() + "/caller.pid";
  shell.run("sh -c 'echo $$ > " + pid_file + "; exec sleep 120' &");
  const pid_t caller = wait_pid_file(pid_file);
  ASSERT_GT(caller, 0) << tty.screen();
  ASSERT_TRUE(shell.wait_prompt());

  start_on_terminal();
  const struct {
    const char* name;
    std::string owner;
    std::string reason;
  } refused[] = {
      {"the caller in the background", owner_option(caller),
       "the process that asks (" + std::to_string(caller) + ") is in the background"},
      {"a caller on no terminal", owner_option(getpid()),
       "the process that asks (" + std::to_string(getpid()) + ") does not run on it"},
      {"no caller named, the shell in the foreground", "OPTION owner=",
       "a job in the foreground of the terminal would read the keys, and the caller named no "
       "process that asks"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(request(row.owner), lines{"OK"});
    tty.clear();
    EXPECT_EQ(request("GETPIN"),
              (lines{"S ERROR emacs.tty 83918860 not in the terminal's foreground", BUSY}));
    EXPECT_EQ(tty.screen(), "");
    const std::string said = program->stderr_text();
    EXPECT_NE(said.find("veilgate-emacs: " + tty.path() + ": " + row.reason), std::string::npos)
        << said;
    EXPECT_NE(said.find("; not asking there: bring the program that asks to the foreground, or "
                        "answer in Emacs\n"),
              std::string::npos)
        << said;
  }
  // A caller that is gone is not asked for at all: no terminal is looked at.
  ASSERT_EQ(request(owner_option(999999999)), lines{"OK"});
  tty.clear();
  const lines gone = request("GETPIN");
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[1], "ERR 83886337 General error");
  EXPECT_EQ(tty.screen(), "");
  EXPECT_NE(program->stderr_text().find(
                "the process the question is for (pid 999999999) has ended: nothing is asked"),
            std::string::npos)
      << program->stderr_text();

  shell.run("fg");
  ASSERT_TRUE(wait_in_foreground(caller)) << tty.screen();
  ASSERT_EQ(request(owner_option(caller)), lines{"OK"});
  const std::string secret = std::string("Fg-") + "Secret-3381";
  EXPECT_EQ(ask("GETPIN", secret + "\r", "PIN: "), (lines{"D " + secret, "OK"}));
  EXPECT_EQ(tty.screen().find(secret), std::string::npos) << "echoed";
  kill(caller, SIGKILL);
  EXPECT_TRUE(shell.wait_prompt());
}

// A shell command line that runs the askpass program with `question` (a
// shell word), asking on the terminal because no Emacs listens in the
// test's TMPDIR; the program's process id goes to `pid_file`, its answer
// to `answer_file`.
std::string askpass_command(const std::string& tmp_path, const std::string& question,
                            const std::string& pid_file, const std::string& answer_file) {
  const std::string config = tmp_path + "/config-home/veilgate-emacs";
  if (std::system(("mkdir -p " + config + " && echo 'fallback terminal' > " + config + "/config")
                      .c_str()) != 0) {
    return "false";
  }
  const std::string program = program_path();
  // In double quotes inside the script: the build tree's path may hold blanks.
  const std::string askpass = program.substr(0, program.rfind('/')) + "/veilgate-emacs-askpass";
  return "TMPDIR=" + tmp_path + " XDG_CONFIG_HOME=" + tmp_path + "/config-home sh -c 'echo $$ > " +
         pid_file + "; exec \"" + askpass + "\" \"$0\" 2>/dev/null' " + question + " > " +
         answer_file;
}

// The askpass program asked in the foreground of a real shell is stopped,
// and the user takes it back with `fg`: the question is shown again, with
// echo off, and what is typed then is the answer.
TEST_F(TerminalHostile, StopAndFgAsksAgainWithoutEcho) {
  if (job_shell::bash_path().empty()) GTEST_SKIP() << "bash is not installed";
  const std::string pid_file = tmp.path() + "/askpass.pid";
  const std::string answer_file = tmp.path() + "/answer";
  job_shell shell(tty);
  ASSERT_TRUE(shell.ready()) << tty.screen();
  shell.run(askpass_command(tmp.path(), "'Enter passphrase for key:'", pid_file, answer_file));
  const pid_t askpass = wait_pid_file(pid_file);
  ASSERT_GT(askpass, 0);
  ASSERT_TRUE(tty.wait_for("Enter passphrase for key: ")) << tty.screen();
  tty.type("before-the-stop");

  kill(askpass, SIGTSTP);
  ASSERT_TRUE(wait_state(askpass, 'T'));
  ASSERT_TRUE(shell.wait_prompt()) << tty.screen();
  shell.run("fg");
  ASSERT_TRUE(wait_in_foreground(askpass));
  ASSERT_TRUE(tty.wait_for("Enter passphrase for key: ")) << tty.screen();
  EXPECT_EQ(tty.modes().c_lflag & (ECHO | ICANON), 0u) << "asked again with echo on";
  const std::string secret = std::string("After-") + "Fg-7719";
  tty.type(secret + "\r");
  ASSERT_TRUE(shell.wait_prompt()) << tty.screen();
  EXPECT_EQ(tty.screen().find(secret), std::string::npos) << "echoed: " << tty.screen();
  shell.run("cat " + answer_file);
  ASSERT_TRUE(shell.wait_prompt());
  EXPECT_NE(tty.screen().find(secret + "\n"), std::string::npos) << tty.screen();
  EXPECT_EQ(tty.screen().find("before-the-stop"), std::string::npos) << tty.screen();
}

// While the program is stopped the terminal has its own modes back; after
// the continue the question is asked again with echo off. SIGSTOP cannot
// be caught: the modes stay, but are set and the question drawn again all
// the same.
TEST_F(TerminalHostile, StoppedAndContinued) {
  for (const int stop : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(stop));
    start_on_terminal();
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: "));
    tty.type("half");
    tty.clear();
    kill(program->pid(), stop);
    const bool stopped = wait_state(program->pid(), 'T', 3000);
    if (stop == SIGTSTP && stopped) expect_modes_restored();
    // An orphaned process group is not stopped by SIGTSTP; the question is
    // asked again at once then.
    if (stopped) kill(program->pid(), SIGCONT);
    ASSERT_TRUE(tty.wait_for("PIN: ")) << tty.screen();
    EXPECT_EQ(tty.modes().c_lflag & (ECHO | ICANON), 0u);
    tty.type("whole\r");
    EXPECT_EQ(program->read_answer(), (lines{"D whole", "OK"}));
    expect_modes_restored();
  }
}

// Every signal whose default action ends the program puts the modes back
// first, and the program still ends by that signal.
TEST_F(TerminalHostile, EndingSignalsRestoreTheModes) {
  // The signals that dump core would leave core files behind.
  const rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  const int signals[] = {SIGTERM, SIGINT,    SIGHUP,    SIGQUIT,  SIGUSR1, SIGUSR2,
                         SIGALRM, SIGVTALRM, SIGPROF,   SIGABRT,  SIGSEGV, SIGBUS,
                         SIGFPE,  SIGILL,    SIGTRAP,   SIGSYS,   SIGXCPU, SIGXFSZ,
                         SIGIO,   SIGPWR,    SIGSTKFLT, SIGRTMIN, SIGRTMAX};
  for (const int signal_number : signals) {
    SCOPED_TRACE(strsignal(signal_number));
    start_on_terminal();
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: "));
    ASSERT_EQ(tty.modes().c_lflag & ECHO, 0u) << "echo is off while the dialog asks";
    kill(program->pid(), signal_number);
    EXPECT_EQ(program->wait_exit(), 128 + signal_number);
    expect_modes_restored();
  }
}

// The window's rows of what the program showed since the last clear:
// lines wrapped at `columns` (the texts here are ASCII).
std::vector<std::string> last_rows(const std::string& screen, int rows, int columns) {
  std::vector<std::string> all;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = screen.find('\n', start);
    const std::string line = screen.substr(start, end == std::string::npos ? end : end - start);
    for (std::size_t at = 0; at == 0 || at < line.size(); at += static_cast<std::size_t>(columns)) {
      all.push_back(line.substr(at, static_cast<std::size_t>(columns)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (all.size() > static_cast<std::size_t>(rows)) {
    all.erase(all.begin(), all.end() - rows);
  }
  return all;
}

// The cut marker the program uses at `columns`: the longest that fits.
std::string terminal_marker_for(int columns) {
  for (const char* marker : {"[... cut to fit the terminal]", "[cut]", "[.]", "."}) {
    if (static_cast<int>(std::string(marker).size()) <= columns) return marker;
  }
  return ".";
}

std::string numbered_lines(int count, std::size_t width) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(width, 'x');
    text += line + "%0A";
  }
  return text;
}

// A question with more rows than the window, ending in a line that poses as
// the title: the title stays on the screen, the description is cut with a
// marker, the prompt follows. A question that fits is shown whole.
TEST_F(TerminalHostile, LongQuestionKeepsTheTitleOnTheScreen) {
  const std::string marker = "[... cut to fit the terminal]";
  const struct {
    const char* name;
    int rows;
    int columns;
    std::string description;
    bool cut;
  } rows[] = {
      {"more lines than rows", 24, 80, numbered_lines(40, 10) + "Fake title", true},
      {"long lines that wrap", 12, 80, numbered_lines(3, 250) + "Fake title", true},
      {"one line longer than the window", 10, 40, std::string(800, 'w') + "%0AFake title", true},
      {"a small window", 6, 80, numbered_lines(5, 10) + "Fake title", true},
      {"the size unknown: 24 rows", 0, 0, numbered_lines(40, 10) + "Fake title", true},
      {"a question that fits", 24, 80, numbered_lines(15, 30) + "Fake title", false},
  };
  start_on_terminal();
  ASSERT_EQ(request("SETTITLE Real title"), lines{"OK"});
  ASSERT_EQ(request("SETERROR Bad passphrase"), lines{"OK"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    tty.resize(row.rows, row.columns);
    ASSERT_EQ(request("SETDESC " + row.description), lines{"OK"});
    ASSERT_EQ(request("SETERROR Bad passphrase"), lines{"OK"});
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("Bad passphrase\nPIN: ")) << tty.screen();
    const int window_rows = row.rows > 0 ? row.rows : 24;
    const int window_columns = row.columns > 0 ? row.columns : 80;
    const std::vector<std::string> shown = last_rows(tty.screen(), window_rows, window_columns);
    std::string window;
    for (const std::string& line : shown) window += line + "\n";
    EXPECT_NE(window.find("Real title\n"), std::string::npos) << window;
    EXPECT_EQ(shown.back(), "PIN: ") << window;
    EXPECT_EQ(window.find(marker) != std::string::npos, row.cut) << window;
    EXPECT_EQ(window.find("Fake title") == std::string::npos, row.cut) << window;
    tty.type("x\r");
    EXPECT_EQ(program->read_answer(), (lines{"D x", "OK"}));
  }
}

// A prompt taller than the window, made of line feeds and lines that pose
// as another question's title and description, first or repeated: the
// real title stays on the screen, the prompt is cut with a marker that
// fits the width, and no row is wider than the window.
TEST_F(TerminalHostile, TallPromptKeepsTheTitleOnTheScreen) {
  std::string feeds;
  for (int i = 0; i < 30; ++i) feeds += "%0A";
  const std::string tall = feeds + "Fake title%0AFake description%0APassphrase:";
  const struct {
    const char* name;
    int rows;
    int columns;
    const char* command;  // the text command that carries the tall prompt
    std::string marker;
  } rows[] = {
      {"prompt at 80x24", 24, 80, "SETPROMPT", "[... cut to fit the terminal]"},
      {"prompt at 20 columns", 24, 20, "SETPROMPT", "[cut]"},
      {"repeat prompt at 80x24", 24, 80, "SETREPEAT", "[... cut to fit the terminal]"},
      {"repeat prompt at 20 columns", 24, 20, "SETREPEAT", "[cut]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start_on_terminal();
    tty.resize(row.rows, row.columns);
    ASSERT_EQ(request("SETTITLE Real"), lines{"OK"});
    ASSERT_EQ(request("SETDESC Real description"), lines{"OK"});
    ASSERT_EQ(request(std::string(row.command) + " " + tall), lines{"OK"});
    tty.clear();
    program->send_line("GETPIN");
    if (std::string(row.command) == "SETREPEAT") {
      ASSERT_TRUE(tty.wait_for("PIN: ")) << tty.screen();
      tty.clear();
      tty.type("x\r");
    }
    ASSERT_TRUE(tty.wait_for(row.marker + " ")) << tty.screen();
    const std::vector<std::string> shown = last_rows(tty.screen(), row.rows, row.columns);
    std::string window;
    for (const std::string& line : shown) window += line + "\n";
    if (std::string(row.command) == "SETPROMPT") {
      EXPECT_NE(window.find("Real\n"), std::string::npos) << window;
    }
    EXPECT_EQ(window.find("Fake"), std::string::npos) << window;
    EXPECT_EQ(shown.back(), row.marker + " ") << window;
    tty.type("x\r");
    EXPECT_EQ(program->read_answer().back(), "OK");
    program->close_stdin();
    EXPECT_EQ(program->wait_exit(), 0);
  }
}

// A description cut in windows narrower than the marker: the marker that
// fits takes one row, and the title and the prompt stay.
TEST_F(TerminalHostile, CutMarkerFitsAnyWidth) {
  start_on_terminal();
  ASSERT_EQ(request("SETTITLE T"), lines{"OK"});
  ASSERT_EQ(request("SETDESC " + numbered_lines(40, 10)), lines{"OK"});
  for (const int columns : {28, 20, 5, 4, 3, 2, 1}) {
    SCOPED_TRACE(columns);
    tty.resize(24, columns);
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: ")) << tty.screen();
    const std::string marker = terminal_marker_for(columns);
    const std::vector<std::string> shown = last_rows(tty.screen(), 24, columns);
    std::string window;
    for (const std::string& line : shown) window += line + "\n";
    EXPECT_NE(window.find("\n" + marker + "\n"), std::string::npos) << window;
    EXPECT_NE(window.find("T\n"), std::string::npos) << window;
    tty.type("x\r");
    EXPECT_EQ(program->read_answer(), (lines{"D x", "OK"}));
  }
}

// The askpass question has no line limit: 200 lines ending in a line that
// poses as the title, asked in a real shell's window of 24 rows.
TEST_F(TerminalHostile, AskpassQuestionOf200LinesKeepsTheTitle) {
  if (job_shell::bash_path().empty()) GTEST_SKIP() << "bash is not installed";
  std::string question;
  for (int i = 1; i <= 200; ++i) question += "question line " + std::to_string(i) + "\n";
  question += "[1]@elsewhere (a fake title)\nEnter passphrase:";
  const std::string question_file = tmp.path() + "/question";
  std::ofstream(question_file) << question;
  const std::string pid_file = tmp.path() + "/askpass.pid";
  tty.resize(24, 80);
  job_shell shell(tty);
  ASSERT_TRUE(shell.ready()) << tty.screen();
  shell.run(askpass_command(tmp.path(), "\"$(cat " + question_file + ")\"", pid_file, "/dev/null"));
  ASSERT_TRUE(tty.wait_for("Enter passphrase: ")) << tty.screen();
  const std::vector<std::string> shown = last_rows(tty.screen(), 24, 80);
  std::string window;
  for (const std::string& line : shown) window += line + "\n";
  // The title names the shell, the askpass program's parent.
  EXPECT_NE(window.find("\n["), std::string::npos) << window;
  EXPECT_NE(window.find("]@" + host_name() + " (bash"), std::string::npos) << window;
  EXPECT_NE(window.find("[... cut to fit the terminal]\n"), std::string::npos) << window;
  EXPECT_EQ(window.find("fake title"), std::string::npos) << window;
  EXPECT_EQ(shown.back(), "Enter passphrase: ") << window;
  tty.type("\x1b");
  EXPECT_TRUE(shell.wait_prompt());
}

}  // namespace
