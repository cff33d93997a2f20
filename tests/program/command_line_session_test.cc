// The command line of the real program, run as a child: the parser's own
// output with the program's texts, and options that reach a served session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_session.h"
#include "veilgate_version.h"

namespace {

struct run_result {
  int status;
  std::string out;
  std::string err;
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program to its end with stdin from /dev/null and TMPDIR set to a
// fresh, empty directory (so no Emacs is found there), and collects all of
// stdout and stderr byte for byte.
run_result run_program(const std::vector<std::string>& args, const char* stdout_file = nullptr) {
  temp_dir tmp;
  const std::string out_path = stdout_file != nullptr ? stdout_file : tmp.path() + "/stdout";
  const std::string err_path = tmp.path() + "/stderr";
  std::vector<std::string> storage = {program_path()};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = stdout_file != nullptr
                        ? open(stdout_file, O_WRONLY)
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TMPDIR", tmp.path().c_str(), 1);
    // No configuration file of the user running the tests.
    setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
    // Nor its failure record.
    setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {-1, "", ""};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A device given as stdout is not read back (/dev/full reads as zeros without end).
  return {code, stdout_file != nullptr ? "" : file_text(out_path), file_text(err_path)};
}

const std::string VERSION_TEXT =
    "veilgate-emacs (veilgate) " VEILGATE_VERSION_STRING
    "\n"
    "Copyright (C) 2026 The veilgate-emacs developers\n"
    "Licensed under the GNU General Public License, version 2 or any later version; read it at "
    "<https://www.gnu.org/licenses/>.\n"
    "You are free to change this software and to pass it on.\n"
    "It comes with no warranty at all, as far as the law allows.\n";

const std::string HELP_TEXT =
    "Usage: veilgate-emacs [OPTION]...\n"
    "  or:  veilgate-emacs --prepare-forward\n"
    "  or:  veilgate-emacs-askpass [QUESTION]\n"
    "Ask for a passphrase, a PIN or a confirmation in your Emacs, for the key or\n"
    "password agent that started the program: it answers the agent's Lunket\n"
    "requests on standard input and output, and Emacs asks each question.\n"
    "\n"
    "With --prepare-forward, make the socket's place ready on the remote end of\n"
    "a forward over ssh, and print its path. Started as veilgate-emacs-askpass,\n"
    "ask the one QUESTION (for ssh, git or sudo) and print the answer on\n"
    "standard output.\n"
    "\n"
    "Options:\n"
    " -d, --debug                Turn on debugging output\n"
    " -D, --display DISPLAY      Set the X display\n"
    " -T, --ttyname FILE         Set the tty terminal node name\n"
    " -N, --ttytype NAME         Set the tty terminal type\n"
    " -C, --lc-ctype STRING      Set the tty LC_CTYPE value\n"
    " -M, --lc-messages STRING   Set the tty LC_MESSAGES value\n"
    " -o, --timeout SECS         Timeout waiting for input after this many seconds\n"
    " -g, --no-global-grab       Grab keyboard only while window is focused\n"
    " -W, --parent-wid           Parent window ID (for positioning)\n"
    " -c, --colors STRING        Set custom colors for ncurses\n"
    " -a, --ttyalert STRING      Set the alert mode (none, beep or flash)\n"
    "     --fallback MODE        Where to ask when Emacs cannot (none or terminal)\n"
    "     --greeting-wait SECS   Report Emacs busy when it sends no greeting in SECS\n"
    "     --config FILE          Read the configuration from FILE\n"
    "     --no-config            Read no configuration file\n"
    " -h, --help                 Show this help and exit\n"
    "     --version              Show the version and exit\n"
    "     --warranty             Show the licence notice and exit\n"
    "     --dump-options         List the long option names and exit\n"
    "\n"
    "Please report problems at <" VEILGATE_BUG_REPORT_URL ">.\n";

const std::string WARRANTY_TEXT =
    "This program is free software: you may pass it on and change it under the\n"
    "terms of the GNU General Public License as published by the Free Software\n"
    "Foundation, either version 2 of that licence or, at your choice, any later\n"
    "version.\n"
    "\n"
    "It is handed out in the hope that it serves you well, but WITHOUT ANY\n"
    "WARRANTY; not even the implied warranty of MERCHANTABILITY or FITNESS FOR A\n"
    "PARTICULAR PURPOSE. The licence itself tells the details.\n"
    "\n"
    "A copy of the GNU General Public License should have come with this program.\n"
    "If it did not, you find it at <https://www.gnu.org/licenses/>.\n"
    "\n";

const std::string OPTION_NAMES =
    "--debug\n--display\n--ttyname\n--ttytype\n--lc-ctype\n--lc-messages\n--timeout\n"
    "--no-global-grab\n--parent-wid\n--colors\n--ttyalert\n--fallback\n--greeting-wait\n--config\n-"
    "-no-config\n"
    "--dump-options\n--help\n--version\n--warranty\n";

// Each ends the program with status 0 before Emacs is looked for: the
// private TMPDIR has none, and no "stat:" complaint appears.
TEST(CommandLineOutput, InformationalOptions) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } rows[] = {
      {{"--help"}, HELP_TEXT, ""},
      {{"-h"}, HELP_TEXT, ""},
      {{"-?"}, HELP_TEXT, ""},
      {{"-d", "-h", "--timeout", "5"}, HELP_TEXT, ""},
      {{"--version"}, VERSION_TEXT, ""},
      {{"--warranty"}, WARRANTY_TEXT, ""},
      {{"--dump-options"}, OPTION_NAMES, ""},
      // An earlier mistake is still reported before the output.
      {{"--frobnicate", "--version"},
       VERSION_TEXT,
       "veilgate-emacs: invalid option \"--frobnicate\"\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const run_result result = run_program(row.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
  }
}

// What a reader asked for and never got is a failure: each informational
// option into a full device ends with status 1 and says why.
TEST(CommandLineOutput, InformationalOptionsFailWhenOutputCannotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (const char* option : {"--help", "-h", "--version", "--warranty", "--dump-options"}) {
    SCOPED_TRACE(option);
    const run_result result = run_program({option}, "/dev/full");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "veilgate-emacs: write error: No space left on device\n");
  }
}

// Built-in names are never abbreviated and take no value.
TEST(CommandLineOutput, NearMissesOfBuiltinsAreMistakes) {
  for (const char* near_miss : {"--hel", "--help=x", "--versions", "--Version"}) {
    SCOPED_TRACE(near_miss);
    const run_result result = run_program({near_miss});
    EXPECT_EQ(result.status, 1);
    // No caller is served; the reasons reach it as comments before the exit.
    const std::string comment = std::string("# veilgate-emacs: invalid option \"") + near_miss +
                                "\"\n# veilgate-emacs: stat: No such file or directory\n";
    EXPECT_EQ(result.out.substr(0, comment.size()), comment);
    // Then the refusal of the missing socket, whose path names the run's
    // own temporary directory.
    const std::string head = std::string("veilgate-emacs: invalid option \"") + near_miss +
                             "\"\nstat: No such file or directory\n";
    EXPECT_EQ(result.err.substr(0, head.size()), head);
    EXPECT_EQ(
        result.err.substr(head.size()).rfind("veilgate-emacs: cannot use the Emacs socket ", 0), 0u)
        << result.err;
  }
}

using CommandLineSession = program_session;

TEST_F(CommandLineSession, UnknownOptionIsReportedAndTheProgramServes) {
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  launch({"--frobnicate", "-o", "30"});
  EXPECT_EQ(program->read_line().value_or("<none>"), "OK veilgate-emacs ready");
  EXPECT_EQ(request("GETINFO version"), (lines{"D " VEILGATE_VERSION_STRING, "OK"}));
  EXPECT_EQ(program->stderr_text(), "veilgate-emacs: invalid option \"--frobnicate\"\n");
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(CommandLineSession, TerminalOptionsShowInTtyinfo) {
  start({"--ttyname", "/no/such/tty", "-N", "xterm", "--display=:5"});
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D /no/such/tty xterm :5 ? 0/0 2", "OK"}));
  // The caller's option requests override the command line.
  EXPECT_EQ(request("OPTION display=:6"), lines{"OK"});
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D /no/such/tty xterm :6 ? 0/0 2", "OK"}));
}

// The default wait is 60 seconds, longer than the reader here waits: only
// the option lets the silent dialog end in time.
TEST_F(CommandLineSession, TimeoutOptionLimitsTheWaitForEmacs) {
  start({"--timeout", "1"});
  emacs->script("CONFIRM", {"<silent>"});
  EXPECT_EQ(request("CONFIRM"), (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
}

}  // namespace
