// veilgate-emacs against a terminal Emacs (emacs -nw in tmux) that is busy:
// blocked in call-process, as M-! blocks it, or waiting for a process of
// its own with accept-process-output and JUST-THIS-ONE, as the remote-files
// package waits for ssh. A blocked Emacs is reported busy after the greeting
// wait, not after the request's time-out; with the terminal fallback, the
// terminal Emacs itself reads is refused and another one is used; a waiting
// Emacs still asks; a question for a process that has ended is not asked;
// once Emacs is free again, it says that questions could not be asked; a
// caller that goes away takes its question with it; questions queued
// behind others keep their time until they show; and an idle Emacs wakes
// up no more often with the package listening than without.
//
// Emacs evaluates what the test gives it as a person would, with M-: (the
// form is loaded from a file, so that no quoting gets in the way).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "pseudo_terminal.h"
#include "temp_dir.h"

namespace {

using lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char BUSY_REASON[] =
    "did not answer within 1 s: it is busy (a command that blocks Emacs is running, or Emacs "
    "is stopped)";

bool eventually(const std::function<bool()>& done, int timeout_ms = 20000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  return done();
}

bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

long elapsed_ms(steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count());
}

// How often `part` occurs in `text`.
int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class BusyEmacs : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux_ = "tmux -S " + shell_quoted(path("tmux.sock")) + " ";
    ASSERT_EQ(mkdir(path("config").c_str(), 0700), 0);
    std::string emacs;
    for (const std::string& word : emacs_command()) emacs += shell_quoted(word) + " ";
    emacs += "-nw -L " + shell_quoted(lisp_dir()) + " --eval " +
             shell_quoted(start_package_form(path("emacs-error")));
    // A private HOME, and an empty configuration folder for the programs
    // Emacs starts. Wide enough that the echo area holds a long message on
    // one line.
    run_shell("TMPDIR=" + shell_quoted(tmp.path()) + " HOME=" + shell_quoted(tmp.path()) +
              " XDG_CONFIG_HOME=" + shell_quoted(path("config")) +
              " EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION=1 " + tmux_ +
              "-f /dev/null new-session -d -x 220 -y 40 " + shell_quoted(emacs));
    ASSERT_TRUE(
        eventually([&] { return exists(socket_path()) || exists(path("emacs-error")); }, 60000));
    ASSERT_TRUE(exists(socket_path()))
        << "Emacs does not listen at " << socket_path() << "; it said:\n"
        << file_text(path("emacs-error"));
  }

  void TearDown() override {
    release();
    if (HasFailure()) {
      std::printf("--- terminal screen ---\n%s--- end of screen ---\n", screen().c_str());
    }
    run_shell(tmux_ + "kill-server 2>/dev/null");
  }

  std::string path(const std::string& name) const { return tmp.path() + "/" + name; }
  std::string socket_path() const {
    return tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  }

  std::string screen() { return run_shell(tmux_ + "capture-pane -p"); }
  bool screen_shows(const std::string& text, int timeout_ms = 20000) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
  }
  void keys(const std::string& names) { run_shell(tmux_ + "send-keys " + names); }
  void text(const std::string& typed) { run_shell(tmux_ + "send-keys -l " + shell_quoted(typed)); }

  // The terminal Emacs runs on.
  std::string emacs_terminal() {
    std::string name = run_shell(tmux_ + "display-message -p '#{pane_tty}'");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  // Has Emacs evaluate `form` with M-:, and returns at once.
  void evaluate(const std::string& form) {
    const std::string file = path("form-" + std::to_string(++forms_) + ".el");
    std::ofstream(file) << form << "\n";
    keys("M-:");
    ASSERT_TRUE(screen_shows("Eval:")) << screen();
    text("(load " + lisp_string(file) + " nil t)");
    keys("Enter");
  }

  // Blocks Emacs in call-process on a shell that runs until release(), and
  // waits until the shell runs.
  void block() {
    const std::string started = path("blocked-" + std::to_string(forms_ + 1));
    // It also ends once the test's folder is gone: the release may come
    // only just before the folder is removed, too late for the loop to see.
    const std::string loop = "touch " + shell_quoted(started) + "; until [ -e " +
                             shell_quoted(path("release")) + " ] || [ ! -d " +
                             shell_quoted(tmp.path()) + " ]; do sleep 0.05; done";
    unlink(path("release").c_str());
    evaluate("(call-process \"sh\" nil nil nil \"-c\" " + lisp_string(loop) + ")");
    ASSERT_TRUE(eventually([&] { return exists(started); })) << screen();
  }

  void release() { std::ofstream(path("release")) << ""; }

  // The program, started by the test as an agent starts it, in the TMPDIR
  // that Emacs listens in.
  std::unique_ptr<child_process> program(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<child_process>(argv,
                                           child_process::env_changes{{"TMPDIR", tmp.path()}});
  }

  temp_dir tmp;
  std::string tmux_;
  int forms_ = 0;
};

// M-! of a command that needs a passphrase: Emacs itself runs the program
// in call-process, and cannot greet it. The program says why and exits
// after the greeting wait.
TEST_F(BusyEmacs, CallerRunFromCallProcessFailsAfterTheGreetingWait) {
  std::ofstream(path("requests")) << "SETDESC Unlock the signing key\nGETPIN\nBYE\n";
  std::string program_words;
  for (const std::string& word : test_wrapper_words()) program_words += lisp_string(word) + " ";
  program_words += lisp_string(program_path());
  evaluate("(let* ((words (list " + program_words +
           " \"--greeting-wait\" \"1\"))"
           " (start (float-time))"
           " (status (apply #'call-process (car words) " +
           lisp_string(path("requests")) + " (list nil " + lisp_string(path("stderr")) +
           ") nil (cdr words))))"
           " (write-region (format \"%s %d\" status (round (* 1000 (- (float-time) start))))"
           " nil " +
           lisp_string(path("result")) + " nil 'silent))");
  ASSERT_TRUE(eventually([&] { return exists(path("result")); }, 90000)) << screen();
  int status = -1;
  long waited_ms = -1;
  ASSERT_EQ(std::sscanf(file_text(path("result")).c_str(), "%d %ld", &status, &waited_ms), 2)
      << file_text(path("result"));
  std::printf("call-process caller ended after %ld ms\n", waited_ms);
  EXPECT_EQ(status, 1);
  // The greeting wait, and a second for starting and ending.
  EXPECT_LT(waited_ms, 2000);
  const std::string said = file_text(path("stderr"));
  EXPECT_NE(said.find("veilgate-emacs: Emacs at " + socket_path() +
                      " accepted the connection but " + BUSY_REASON),
            std::string::npos)
      << said;
  EXPECT_EQ(screen().find("Unlock the signing key"), std::string::npos) << screen();
}

// With the terminal fallback, a blocked Emacs's own terminal is not asked
// on (Emacs would take half of the keys typed there); any other terminal
// is.
TEST_F(BusyEmacs, FallbackRefusesTheTerminalEmacsHoldsAndAsksOnAnother) {
  const std::string emacs_tty = emacs_terminal();
  ASSERT_EQ(emacs_tty.rfind("/dev/", 0), 0u) << emacs_tty;
  block();

  const auto refused = program(
      {"--fallback=terminal", "--greeting-wait", "1", "--timeout", "10", "--ttyname", emacs_tty});
  ASSERT_EQ(refused->read_line(20000), "OK veilgate-emacs ready") << refused->stderr_text();
  EXPECT_EQ(refused->request("SETDESC Asked on the terminal of Emacs"), lines{"OK"});
  ASSERT_TRUE(refused->send_line("GETPIN"));
  const lines refusal = refused->read_answer(20000);
  ASSERT_FALSE(refusal.empty());
  EXPECT_EQ(refusal.back(), "ERR 83886142 Timeout");
  refused->close_stdin();
  EXPECT_EQ(refused->wait_exit(20000), 0);
  const std::string said = refused->stderr_text();
  const std::string marker =
      "veilgate-emacs: not asking on " + emacs_tty + ": the busy Emacs (pid ";
  const std::size_t at = said.find(marker);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_NE(said.find(") has that terminal open and would take the keys typed there", at),
            std::string::npos)
      << said;
  // The pid named is the Emacs's.
  const std::string pid = said.substr(at + marker.size(), said.find(')', at) - at - marker.size());
  EXPECT_NE(file_text("/proc/" + pid + "/comm").find("emacs"), std::string::npos) << pid;
  EXPECT_EQ(screen().find("Asked on the terminal of Emacs"), std::string::npos) << screen();

  pseudo_terminal other;
  const auto asked = program({"--fallback=terminal", "--greeting-wait", "1", "--timeout", "20",
                              "--ttyname", other.path()});
  ASSERT_EQ(asked->read_line(20000), "OK veilgate-emacs ready") << asked->stderr_text();
  EXPECT_EQ(asked->request("SETDESC Asked on another terminal"), lines{"OK"});
  EXPECT_EQ(asked->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(asked->send_line("GETPIN"));
  ASSERT_TRUE(other.wait_for("Passphrase:", 20000)) << other.screen() << asked->stderr_text();
  EXPECT_NE(other.screen().find("Asked on another terminal"), std::string::npos) << other.screen();
  other.type("typed elsewhere\r");
  EXPECT_EQ(asked->read_answer(20000), (lines{"D typed elsewhere", "OK"})) << asked->stderr_text();
}

// The remote-files package waits for ssh with accept-process-output and
// JUST-THIS-ONE; a question that ssh's askpass asks meanwhile is shown and
// answered during that wait.
TEST_F(BusyEmacs, AsksWhileOtherLispWaitsForItsOwnProcess) {
  evaluate(
      "(let ((sleeper (start-process \"sleeper\" nil \"sleep\" \"40\")))"
      " (write-region \"\" nil " +
      lisp_string(path("waiting")) +
      " nil 'silent)"
      " (accept-process-output sleeper 30 nil t)"
      " (write-region \"\" nil " +
      lisp_string(path("waited")) +
      " nil 'silent)"
      " (delete-process sleeper))");
  ASSERT_TRUE(eventually([&] { return exists(path("waiting")); })) << screen();

  const auto caller = program({});
  ASSERT_EQ(caller->read_line(20000), "OK veilgate-emacs ready") << caller->stderr_text();
  EXPECT_EQ(caller->request("SETDESC Unlock the key for the remote host"), lines{"OK"});
  EXPECT_EQ(caller->request("SETPROMPT Passphrase:"), lines{"OK"});
  const steady_clock::time_point asked = steady_clock::now();
  ASSERT_TRUE(caller->send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("Unlock the key for the remote host", 20000)) << screen();
  const long shown_ms = elapsed_ms(asked);
  std::printf("question shown %ld ms after GETPIN, during the wait\n", shown_ms);
  EXPECT_FALSE(exists(path("waited"))) << "shown only after the wait";
  text("answered during the wait");
  keys("Enter");
  EXPECT_EQ(caller->read_answer(20000), (lines{"D answered during the wait", "OK"}))
      << caller->stderr_text();
  EXPECT_FALSE(exists(path("waited"))) << "answered only after the wait";
}

// A question for a process that has ended (gone, or a zombie not yet
// reaped) is not asked: Emacs shows nothing, the caller gets an error at
// once. A question for a live process on the same connection is asked.
TEST_F(BusyEmacs, NothingAskedForAnOwnerThatHasEnded) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const auto caller = program({});
  ASSERT_EQ(caller->read_line(20000), "OK veilgate-emacs ready") << caller->stderr_text();

  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  ASSERT_TRUE(eventually([&] {
    const std::string stat = file_text("/proc/" + std::to_string(zombie) + "/stat");
    return stat.find(") Z ") != std::string::npos;
  }));

  const struct {
    const char* name;
    pid_t pid;
  } owners[] = {{"gone", gone}, {"zombie", zombie}};
  for (const auto& owner : owners) {
    SCOPED_TRACE(owner.name);
    const std::string pid = std::to_string(owner.pid);
    EXPECT_EQ(caller->request("OPTION owner=" + pid + " " + host), lines{"OK"});
    EXPECT_EQ(caller->request(std::string("SETDESC Ghost question, ") + owner.name), lines{"OK"});
    const lines answer = caller->request("GETPIN", 20000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "ERR 83886337 General error");
    EXPECT_NE(caller->stderr_text().find("veilgate-emacs: the process the question is for (pid " +
                                         pid + ") has ended: nothing is asked"),
              std::string::npos)
        << caller->stderr_text();
  }
  waitpid(zombie, nullptr, 0);

  // Emacs asks in order: had a ghost question reached it, it would show
  // before this one.
  EXPECT_EQ(caller->request("OPTION owner=" + std::to_string(getpid()) + " " + host), lines{"OK"});
  EXPECT_EQ(caller->request("SETDESC A question for a live process"), lines{"OK"});
  ASSERT_TRUE(caller->send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("A question for a live process")) << screen();
  EXPECT_EQ(screen().find("Ghost question"), std::string::npos) << screen();
  text("alive");
  keys("Enter");
  EXPECT_EQ(caller->read_answer(20000), (lines{"D alive", "OK"})) << caller->stderr_text();
}

// Callers that gave up while Emacs was blocked: once Emacs is free, the
// echo area says so, once for all of them, and names the setting that
// would have asked on a terminal.
TEST_F(BusyEmacs, TellsAfterTheBlockWhatCouldNotBeAsked) {
  const struct {
    int callers;
    const char* told;
  } rows[] = {
      {1,
       "veilgate: a question from veilgate-emacs came while Emacs was busy and could not be "
       "asked; \"fallback terminal\" in veilgate-emacs's configuration file asks on a terminal "
       "instead"},
      {3,
       "veilgate: 3 questions from veilgate-emacs came while Emacs was busy and could not be "
       "asked; \"fallback terminal\" in veilgate-emacs's configuration file asks on a terminal "
       "instead"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.callers);
    block();
    std::vector<std::unique_ptr<child_process>> callers;
    for (int i = 0; i < row.callers; ++i) callers.push_back(program({"--greeting-wait", "1"}));
    for (const auto& caller : callers) {
      EXPECT_EQ(caller->wait_exit(20000), 1);
      EXPECT_NE(caller->stderr_text().find(BUSY_REASON), std::string::npos)
          << caller->stderr_text();
    }
    release();
    ASSERT_TRUE(screen_shows(row.told)) << screen();
  }
  // Each block was told in one message, and Emacs is still there to say so.
  const std::string messages = path("messages");
  evaluate("(with-current-buffer \"*Messages*\" (write-region nil nil " + lisp_string(messages) +
           " nil 'silent))");
  ASSERT_TRUE(eventually([&] { return exists(messages); })) << screen();
  const std::string logged = file_text(messages);
  EXPECT_EQ(occurrences(logged, "came while Emacs was busy"), 2) << logged;
  EXPECT_EQ(occurrences(logged, rows[0].told), 1) << logged;
  EXPECT_EQ(occurrences(logged, rows[1].told), 1) << logged;
  EXPECT_EQ(logged.find(" times]"), std::string::npos) << logged;
}

// A caller that closes its standard input while its question is open
// (the agent gave up, or went away without killing the program) takes the
// question off the screen at once; Emacs says why.
TEST_F(BusyEmacs, CallerClosingItsInputWithdrawsTheQuestion) {
  const auto caller = program({});
  ASSERT_EQ(caller->read_line(20000), "OK veilgate-emacs ready") << caller->stderr_text();
  EXPECT_EQ(caller->request("SETTIMEOUT 60"), lines{"OK"});
  EXPECT_EQ(caller->request("SETDESC Unlock the key of a caller about to go"), lines{"OK"});
  ASSERT_TRUE(caller->send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("Unlock the key of a caller about to go")) << screen();

  caller->close_stdin();
  const steady_clock::time_point closed = steady_clock::now();
  // Well short of the time-out: an answer only then would be the time-out's.
  const lines answer = caller->read_answer(5000);
  const long answered_ms = elapsed_ms(closed);
  std::printf("caller answered %ld ms after closing its input\n", answered_ms);
  EXPECT_EQ(answer, (lines{"S ERROR emacs.emacs 83886337 ", "ERR 83886337 General error"}))
      << caller->stderr_text();
  EXPECT_LT(answered_ms, 1000);
  // Nothing else follows: the program ends with its input.
  EXPECT_EQ(caller->read_line(5000), std::nullopt);
  EXPECT_EQ(caller->wait_exit(5000), 0);
  EXPECT_NE(caller->stderr_text().find(
                "veilgate-emacs: the caller closed its input; the question in Emacs is withdrawn"),
            std::string::npos)
      << caller->stderr_text();

  const char told[] = "veilgate: a dialog was withdrawn: the caller went away";
  ASSERT_TRUE(screen_shows(told, 5000)) << screen();
  std::printf("Emacs said why %ld ms after the close\n", elapsed_ms(closed));
  EXPECT_EQ(screen().find("Unlock the key of a caller about to go"), std::string::npos) << screen();
  // Keys typed right after a question ended are taken as typed for it and
  // dropped; a user pauses before the next command.
  usleep(1000 * 1000);
  const std::string messages = path("messages");
  evaluate("(with-current-buffer \"*Messages*\" (write-region nil nil " + lisp_string(messages) +
           " nil 'silent))");
  ASSERT_TRUE(eventually([&] { return exists(messages); })) << screen();
  const std::string logged = file_text(messages);
  EXPECT_EQ(occurrences(logged, "a dialog was withdrawn"), 1) << logged;
  EXPECT_EQ(occurrences(logged, told), 1) << logged;
}

// Ten callers ask at once with a time-out of 5 s; Emacs asks one question
// after another, and the user answers each 0.9 s after it shows. The last
// ones show 6 to 8 s after they were asked, past their time-out had the
// clock started then: a question's time counts from when it shows. The
// user takes 3 s over the last one, so that it is answered after twice the
// time-out: the wait before a question shows is bounded by one time-out
// more, and only the clock started by "S SHOWN" lets it through.
TEST_F(BusyEmacs, QueuedQuestionsKeepTheirTimeUntilShown) {
  constexpr std::size_t CALLERS = 10;
  const auto description = [](std::size_t i) {
    return "Question " + std::to_string(i) + " of ten";
  };
  const auto answer_of = [](std::size_t i) { return "answer for caller " + std::to_string(i); };
  std::vector<std::unique_ptr<child_process>> callers;
  for (std::size_t i = 0; i < CALLERS; ++i) callers.push_back(program({}));
  for (std::size_t i = 0; i < CALLERS; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(callers[i]->read_line(20000), "OK veilgate-emacs ready") << callers[i]->stderr_text();
    EXPECT_EQ(callers[i]->request("SETTIMEOUT 5"), lines{"OK"});
    EXPECT_EQ(callers[i]->request("SETDESC " + description(i)), lines{"OK"});
  }
  const steady_clock::time_point started = steady_clock::now();
  for (const auto& caller : callers) ASSERT_TRUE(caller->send_line("GETPIN"));

  // The user: whichever question shows is answered a while after it showed.
  std::vector<bool> answered(CALLERS, false);
  for (std::size_t round = 0; round < CALLERS; ++round) {
    std::size_t shown = CALLERS;
    const bool any = eventually(
        [&] {
          const std::string now = screen();
          for (std::size_t i = 0; i < CALLERS && shown == CALLERS; ++i) {
            if (!answered[i] && now.find(description(i)) != std::string::npos) shown = i;
          }
          return shown < CALLERS;
        },
        10000);
    if (!any) {
      ADD_FAILURE() << "no question shown after " << round << " answered\n" << screen();
      break;
    }
    std::printf("%5ld ms: %s shown\n", elapsed_ms(started), description(shown).c_str());
    usleep(round + 1 < CALLERS ? 900 * 1000 : 3000 * 1000);
    text(answer_of(shown));
    keys("Enter");
    answered[shown] = true;
  }
  for (std::size_t i = 0; i < CALLERS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(callers[i]->read_answer(10000), (lines{"D " + answer_of(i), "OK"}))
        << callers[i]->stderr_text();
  }
  std::printf("ten questions took %ld ms in all\n", elapsed_ms(started));
}

// How often Emacs, `pid`, waited for something to happen (its select and
// poll calls, every thread counted) over 10 s, or -1 when strace could not
// follow it.
int wake_ups(const std::string& pid, const std::string& summary) {
  run_shell(
      "timeout -s INT 10 strace -f -c -e trace=pselect6,select,poll,ppoll,epoll_wait,"
      "epoll_pwait -o " +
      shell_quoted(summary) + " -p " + pid + " >/dev/null 2>&1");
  const std::string table = file_text(summary);
  if (table.find("total") == std::string::npos) return -1;
  int calls = 0;
  std::size_t start = 0;
  for (std::size_t end = table.find('\n'); end != std::string::npos;
       start = end + 1, end = table.find('\n', start)) {
    const std::string line = table.substr(start, end - start);
    double share = 0, seconds = 0;
    long per_call = 0, count = 0;
    // Rows read "% time, seconds, usecs/call, calls, [errors,] syscall";
    // the last one is the total.
    if (std::sscanf(line.c_str(), "%lf %lf %ld %ld", &share, &seconds, &per_call, &count) == 4 &&
        !line.ends_with(" total")) {
      calls += static_cast<int>(count);
    }
  }
  return calls;
}

// An Emacs that waits for keys, with veilgate listening and then with the
// mode off: it wakes up as often either way, as nothing of the package
// runs while no command runs.
TEST_F(BusyEmacs, IdleEmacsWakesNoMoreOftenWhileListening) {
  if (run_shell("command -v strace").empty()) {
    GTEST_SKIP() << "strace is not installed: the wake-ups of Emacs cannot be counted";
  }
  const std::string pid_file = path("emacs.pid");
  evaluate("(write-region (number-to-string (emacs-pid)) nil " + lisp_string(pid_file) +
           " nil 'silent)");
  ASSERT_TRUE(eventually([&] { return !file_text(pid_file).empty(); })) << screen();
  const std::string pid = file_text(pid_file);
  // The command ends, and with it what it started.
  usleep(500 * 1000);
  const int listening = wake_ups(pid, path("listening.strace"));
  ASSERT_GE(listening, 0) << "strace could not follow Emacs";

  evaluate("(veilgate-mode -1)");
  ASSERT_TRUE(eventually([&] { return !exists(socket_path()); })) << screen();
  usleep(500 * 1000);
  const int off = wake_ups(pid, path("off.strace"));
  ASSERT_GE(off, 0) << "strace could not follow Emacs";
  std::printf("wake-ups in 10 s of waiting for keys: %d listening, %d with the mode off\n",
              listening, off);
  EXPECT_LE(listening, off + 3) << file_text(path("listening.strace"));
  EXPECT_GE(listening, off - 3) << file_text(path("off.strace"));
}

}  // namespace
