// veilgate-emacs with an Emacs daemon, as many users run Emacs: the daemon
// listens with the veilgate package, emacsclient -t frames live in the
// windows of a private tmux server, and the real program asks through it.
// The test reads the questions off the screens and types like a person.
//
// Also the memory scan of that daemon after a passphrase was typed through
// the real minibuffer: no copy of it may remain anywhere in its memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "memory_scan.h"
#include "temp_dir.h"

namespace {

using lines = std::vector<std::string>;

// Polls `condition` every 50 ms for at most `timeout_ms`.
bool eventually(const std::function<bool()>& condition, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    server_socket_ = dir_.path() + "/server";
    tmux_ = "tmux -S " + shell_quoted(dir_.path() + "/tmux.sock") + " ";
    std::vector<std::string> argv = emacs_command();
    for (const std::string& word :
         {"--fg-daemon=" + server_socket_, std::string("-L"), std::string(lisp_dir()),
          std::string("--eval"), start_package_form(dir_.path() + "/emacs-error")}) {
      argv.push_back(word);
    }
    // A private HOME keeps what Emacs caches there out of the user's, and
    // out of reach of other tests.
    daemon_ = std::make_unique<child_process>(
        argv,
        emacs_environment(
            {{"TMPDIR", dir_.path()}, {"HOME", dir_.path()}, {"XDG_RUNTIME_DIR", std::nullopt}}));
    const std::string veilgate_socket =
        dir_.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
    // Stops waiting as soon as the daemon has exited.
    ASSERT_TRUE(eventually([&] {
      return (exists(veilgate_socket) && exists(server_socket_)) || daemon_->wait_exit(0) >= 0;
    }));
    ASSERT_TRUE(exists(veilgate_socket) && exists(server_socket_))
        << "the daemon did not start listening; it said:\n"
        << daemon_->stderr_text();
    program_ = std::make_unique<child_process>(std::vector<std::string>{program_path()},
                                               child_process::env_changes{{"TMPDIR", dir_.path()}});
    ASSERT_EQ(program_->read_line(30000), "OK veilgate-emacs ready") << program_->stderr_text();
  }

  void TearDown() override {
    program_.reset();
    run_shell(tmux_ + "kill-server 2>/dev/null");
    if (daemon_ && daemon_->wait_exit(0) < 0) {
      eval("(kill-emacs 0)");
      daemon_->wait_exit(10000);
    }
  }

  // Evaluates `form` in the daemon and returns what emacsclient prints.
  std::string eval(const std::string& form) {
    return run_shell("timeout 10 " + shell_quoted(emacsclient_program()) + " -s " +
                     shell_quoted(server_socket_) + " --eval " + shell_quoted(form) + " 2>&1");
  }

  // Opens an emacsclient -t frame in tmux window `window` and waits for it.
  void open_frame(int window) {
    const std::string client =
        shell_quoted(emacsclient_program()) + " -s " + shell_quoted(server_socket_) + " -t";
    if (window == 0) {
      run_shell(tmux_ + "-f /dev/null new-session -d -s e2e -x 100 -y 30 " + shell_quoted(client));
    } else {
      run_shell(tmux_ + "new-window -d -t e2e:" + std::to_string(window) + " " +
                shell_quoted(client));
    }
    ASSERT_TRUE(eventually([&] { return screen(window).find("*scratch*") != std::string::npos; }))
        << screen(window);
  }

  std::string screen(int window) {
    return run_shell(tmux_ + "capture-pane -p -t e2e:" + std::to_string(window));
  }
  bool shows(int window, const std::string& text, int timeout_ms = 20000) {
    return eventually([&] { return screen(window).find(text) != std::string::npos; }, timeout_ms);
  }
  void type(int window, const std::string& text) {
    run_shell(tmux_ + "send-keys -t e2e:" + std::to_string(window) + " -l " + shell_quoted(text));
  }
  void key(int window, const std::string& name) {
    run_shell(tmux_ + "send-keys -t e2e:" + std::to_string(window) + " " + name);
  }
  // Types `text` one key at a time, each once the one before has shown as
  // an asterisk after `prompt`, the way a person types.
  void type_slowly(int window, const std::string& prompt, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
    for (size_t i = 0; i < text.size(); ++i) {
      type(window, text.substr(i, 1));
      ASSERT_TRUE(shows(window, prompt + std::string(i + 1, '*'))) << screen(window);
    }
  }

  std::string scratch() { return eval("(with-current-buffer \"*scratch*\" (buffer-string))"); }

  // Opens two frames and types in the first, so that the user works there.
  void work_in_first_of_two_frames() {
    open_frame(0);
    open_frame(1);
    type(0, "x");
    ASSERT_TRUE(eventually([&] { return scratch().find('x') != std::string::npos; }));
  }

  // Waits until the question is asked again, on the newest frame, and its
  // entry takes keys: keys typed there count from then on.
  void wait_until_asked_on_newest_frame() {
    ASSERT_TRUE(eventually([&] {
      return eval(
                 "(and veilgate--question (veilgate--question-entry-buffer veilgate--question)"
                 " (eq (veilgate--question-frame veilgate--question) (car (frame-list))))") ==
             "t\n";
    }));
    ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  }

  // Waits until the open passphrase entry takes keys: a person reads the
  // question before typing, and the entry drops the keys that come before
  // the user pauses after it opened.
  void wait_until_entry_takes_keys() {
    ASSERT_TRUE(eventually([&] {
      return eval(
                 "(let ((q veilgate--question)) (and q (veilgate--question-entry-buffer q)"
                 " (not (input-pending-p)) (let ((g (and (fboundp (quote veilgate--question-guard))"
                 " (funcall (quote veilgate--question-guard) q))))"
                 " (or (null g) (> (- (float-time) g) (+ veilgate--quiet-time 0.15))))))") == "t\n";
    }));
  }

  // Once the question has ended, `held' typed on `window' during the
  // question is in no buffer and the keys typed there now arrive.
  void expect_held_keys_dropped(int window, const std::string& held) {
    ASSERT_TRUE(eventually([&] { return eval("veilgate--question") == "nil\n"; }));
    type(window, "later");
    ASSERT_TRUE(shows(window, "later")) << screen(window);
    EXPECT_EQ(screen(window).find(held), std::string::npos) << screen(window);
    EXPECT_EQ(scratch().find(held), std::string::npos);
  }

  // Types `text` one key at a time, `gap_ms` apart, as a person types
  // without looking.
  void type_with_gaps(int window, const std::string& text, int gap_ms) {
    for (char c : text) {
      type(window, std::string(1, c));
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    }
  }

  // A second program, connected like the first, for a question that waits
  // in the queue.
  std::unique_ptr<child_process> second_program() {
    auto program =
        std::make_unique<child_process>(std::vector<std::string>{program_path()},
                                        child_process::env_changes{{"TMPDIR", dir_.path()}});
    EXPECT_EQ(program->read_line(30000), "OK veilgate-emacs ready") << program->stderr_text();
    return program;
  }

  // The text of every buffer, the characters in the record of recent keys
  // and the kill ring, as the daemon prints them. The probe itself names
  // nothing typed.
  std::string buffers_text() {
    return eval(
        "(mapconcat (lambda (b) (with-current-buffer b (save-restriction (widen)"
        " (buffer-substring-no-properties (point-min) (point-max))))) (buffer-list) \"\\n\")");
  }
  std::string lossage() {
    return eval("(concat (seq-filter (function characterp) (recent-keys)))");
  }

  // After a garbage collection, how many of the 8-byte pieces of `secret`
  // are found in the daemon's memory (a freed block keeps all but its
  // first bytes). The hits go to the log.
  size_t pieces_in_memory(const std::string& secret) {
    EXPECT_EQ(eval("(progn (garbage-collect) t)"), "t\n");
    size_t found = 0;
    for (size_t at = 0; at + 8 <= secret.size(); ++at) {
      const std::vector<memory_hit> hits =
          scan_process_memory(daemon_->pid(), secret.substr(at, 8));
      if (!hits.empty()) std::printf("piece %zu: %s", at, describe(hits).c_str());
      found += hits.size();
    }
    return found;
  }

  // No trace of `typed` in any buffer, in the record of recent keys, nor
  // any of its pieces in memory.
  void expect_no_trace(const std::string& typed) {
    EXPECT_EQ(buffers_text().find(typed), std::string::npos);
    EXPECT_EQ(lossage().find(typed), std::string::npos) << lossage();
    const size_t pieces = pieces_in_memory(typed);
    std::printf("8-byte pieces of the typed text in the daemon's memory: %zu\n", pieces);
    EXPECT_EQ(pieces, 0u);
  }

  // The stand-in caller's strength of an entry of `length` characters:
  // ten for each, negative under three (its rules unmet then).
  static int strength(std::size_t length) {
    const int value = 10 * static_cast<int>(length);
    return length < 3 ? -value : value;
  }

  // As a caller with a meter: answers the program's inquiries (QUALITY
  // with strength(), GENPIN with `generated`; none at all when `silent`)
  // until `done` holds or 20 s passed. The other lines it reads are kept
  // in `other_lines_`. False on the time-out.
  bool answer_inquiries_until(const std::function<bool()>& done, const std::string& generated = "",
                              bool silent = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      const std::optional<std::string> line = program_->read_line(50);
      if (!line) continue;
      if (line->rfind("INQUIRE ", 0) != 0) {
        other_lines_.push_back(*line);
        continue;
      }
      ++inquiries_;
      if (silent) continue;
      if (line->rfind("INQUIRE GENPIN", 0) == 0) {
        program_->send_line("D " + generated);
      } else {
        // The entry comes escaped; its characters here are never escaped.
        const std::string prefix = "INQUIRE QUALITY";
        const std::size_t length =
            line->size() > prefix.size() ? line->size() - prefix.size() - 1 : 0;
        program_->send_line("D " + std::to_string(strength(length)));
      }
      program_->send_line("END");
    }
    return done();
  }

  // Whether the meter under the entry shows `value`.
  bool meter_shows(int window, int value) {
    return screen(window).find("] " + std::to_string(value)) != std::string::npos;
  }

  std::vector<std::string> other_lines_;
  int inquiries_ = 0;
  temp_dir dir_;
  std::string server_socket_;
  std::string tmux_;
  std::unique_ptr<child_process> daemon_;
  std::unique_ptr<child_process> program_;
};

// The editor server leaves any open minibuffer when a client frame opens;
// the question must come back, on the new frame, and its answer get through.
TEST_F(Daemon, SecondFrameAsksAgainAndItsAnswerArrives) {
  open_frame(0);
  EXPECT_EQ(program_->request("SETDESC Unlock the e2e key"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Unlock the e2e key")) << screen(0);
  open_frame(1);
  ASSERT_TRUE(shows(1, "Unlock the e2e key")) << screen(1);
  ASSERT_NO_FATAL_FAILURE(wait_until_asked_on_newest_frame());
  // Typed once, at once: the first keys on the new terminal reach the
  // question.
  type(1, "typed in the second");
  key(1, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D typed in the second", "OK"}))
      << screen(0) << screen(1) << eval("(with-current-buffer \"*Messages*\" (buffer-string))");
  EXPECT_EQ(scratch().find("typed"), std::string::npos);
  EXPECT_EQ(screen(1).find("typed in the second"), std::string::npos) << screen(1);
}

// A question on the frame of a client whose terminal goes away is asked on
// the frame that is left.
TEST_F(Daemon, ClosedClientTerminalAsksOnTheOtherFrame) {
  open_frame(0);
  open_frame(1);
  EXPECT_EQ(program_->request("SETDESC Which terminal"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(1, "Which terminal")) << screen(1);
  run_shell(tmux_ + "kill-window -t e2e:1");
  ASSERT_TRUE(shows(0, "Which terminal")) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  type(0, "on the first");
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D on the first", "OK"}));
}

// While the question is open on one terminal, Emacs holds the keys typed on
// the other; they must be dropped, not typed into a buffer afterwards.
TEST_F(Daemon, KeysHeldByTheOtherTerminalAreDropped) {
  ASSERT_NO_FATAL_FAILURE(work_in_first_of_two_frames());
  EXPECT_EQ(program_->request("SETDESC Asked on the first"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Asked on the first")) << screen(0);
  type(1, "held-elsewhere");
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  type(0, "answer");
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D answer", "OK"}));
  expect_held_keys_dropped(1, "held-elsewhere");
}

// Keys held by another terminal while a new client frame interrupts the
// question are dropped too, and the keys typed at the question where it is
// asked again reach it.
TEST_F(Daemon, KeysHeldWhileANewFrameOpensAreDropped) {
  ASSERT_NO_FATAL_FAILURE(work_in_first_of_two_frames());
  EXPECT_EQ(program_->request("SETDESC Asked on the first"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Asked on the first")) << screen(0);
  type(1, "held-elsewhere");
  open_frame(2);
  ASSERT_TRUE(shows(2, "Asked on the first")) << screen(2);
  ASSERT_NO_FATAL_FAILURE(wait_until_asked_on_newest_frame());
  type(2, "on the third");
  key(2, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D on the third", "OK"}));
  expect_held_keys_dropped(1, "held-elsewhere");
}

// A confirmation answered only from where it is shown: a word typed on the
// other terminal answers nothing.
TEST_F(Daemon, ConfirmationIgnoresTheOtherTerminal) {
  ASSERT_NO_FATAL_FAILURE(work_in_first_of_two_frames());
  EXPECT_EQ(program_->request("SETDESC Grant access?"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("CONFIRM"));
  ASSERT_TRUE(shows(0, "Grant access?")) << screen(0);
  type(1, "order");
  // A deliberate key on the right frame, after a pause.
  ASSERT_TRUE(eventually([&] {
    return eval(
               "(> (- (float-time) (veilgate--question-last-key-time veilgate--question))"
               " 0.6)") == "t\n";
  }));
  type(0, "c");
  EXPECT_EQ(program_->read_answer(30000),
            (lines{"S ERROR emacs.emacs 83886179 ", "ERR 83886179 Operation cancelled"}));
}

// No client frame: declined at once with error 85; with `wait', asked once
// a frame appears.
TEST_F(Daemon, NoFrameDeclinesOrWaits) {
  ASSERT_TRUE(program_->send_line("GETPIN"));
  const lines declined = program_->read_answer(30000);
  ASSERT_FALSE(declined.empty());
  EXPECT_EQ(declined.back().rfind("ERR 83886165", 0), 0u) << declined.back();

  EXPECT_EQ(eval("(setq veilgate-no-frame-action (quote wait))"), "wait\n");
  EXPECT_EQ(program_->request("SETDESC Waited for a frame"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(eventually([&] { return eval("(length veilgate--queue)") == "1\n"; }));
  open_frame(0);
  ASSERT_TRUE(shows(0, "Waited for a frame")) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  type(0, "at last");
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D at last", "OK"}));
}

// The figure in docs/reliability.md: after a passphrase typed key by key
// into the real minibuffer of a daemon's client frame, sent, and a garbage
// collection, the daemon's memory holds no copy of it.
TEST_F(Daemon, MemoryHoldsNoCopyOfTheTypedPassphrase) {
  const std::string secret = "Vq7-memscan-Zx4k";
  open_frame(0);
  EXPECT_EQ(program_->request("SETDESC Memory scan"), lines{"OK"});
  EXPECT_EQ(program_->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Passphrase:")) << screen(0);
  type_slowly(0, "Passphrase: ", secret);
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D " + secret, "OK"}));
  const size_t pieces = pieces_in_memory(secret);
  std::printf("8-byte pieces of the passphrase in the daemon's memory: %zu\n", pieces);
  EXPECT_EQ(pieces, 0u);
  // The scan finds what is there: the typed text of a plain buffer.
  type(0, "scanned-" + secret.substr(0, 6));
  ASSERT_TRUE(shows(0, "scanned-"));
  EXPECT_FALSE(scan_process_memory(daemon_->pid(), "scanned-" + secret.substr(0, 6)).empty());
}

// The meter with the real program and a stand-in caller that answers its
// inquiries: the value shown follows the caller's answers key by key, a
// negative one says the rules are not met, the answer is what was typed,
// and the daemon's memory holds no piece of it, with the meter on.
TEST_F(Daemon, MeterFollowsTheCallerAndLeavesNoCopy) {
  const std::string secret = "Mq8-meterscan-Yw3";
  open_frame(0);
  EXPECT_EQ(program_->request("SETQUALITYBAR Quality:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(answer_inquiries_until([&] { return meter_shows(0, 0); })) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  for (std::size_t i = 0; i < secret.size(); ++i) {
    type(0, secret.substr(i, 1));
    const int value = strength(i + 1);
    ASSERT_TRUE(answer_inquiries_until([&] { return meter_shows(0, value); })) << screen(0);
    if (value < 0) {
      EXPECT_NE(screen(0).find("rules are not met"), std::string::npos);
    }
  }
  key(0, "Enter");
  ASSERT_TRUE(answer_inquiries_until(
      [&] { return !other_lines_.empty() && other_lines_.back().rfind("OK", 0) == 0; }));
  EXPECT_EQ(other_lines_, (lines{"D " + secret, "OK"}));
  EXPECT_GE(inquiries_, static_cast<int>(secret.size()) / 2);
  expect_no_trace(secret);
}

// A caller that never answers: the program gives each inquiry up in time,
// Emacs says why and turns the meter off, and the question answers as
// usual; the late answer is no request afterwards.
TEST_F(Daemon, MeterWithoutAnswersLeavesTheQuestionUsable) {
  open_frame(0);
  EXPECT_EQ(program_->request("SETQUALITYBAR Quality:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(answer_inquiries_until([&] { return inquiries_ > 0; }, "", true));
  ASSERT_TRUE(shows(0, "did not answer in time")) << screen(0);
  type(0, "abc");
  ASSERT_TRUE(shows(0, "PIN: ***")) << screen(0);
  key(0, "Enter");
  ASSERT_TRUE(answer_inquiries_until(
      [&] { return !other_lines_.empty() && other_lines_.back().rfind("OK", 0) == 0; }, "", true));
  EXPECT_EQ(other_lines_, (lines{"D abc", "OK"}));
  EXPECT_EQ(inquiries_, 1);
  program_->send_line("D 30");
  program_->send_line("END");
  EXPECT_EQ(program_->request("NOP"), lines{"OK"});
}

// The generate key: the caller's passphrase fills the entry and the
// repeat entry, in clear, and is the answer.
TEST_F(Daemon, GenerateKeyFillsBothEntries) {
  const std::string generated = "gen7e2epass";
  open_frame(0);
  EXPECT_EQ(program_->request("SETREPEAT Repeat:"), lines{"OK"});
  EXPECT_EQ(program_->request("SETGENPIN Suggest"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "M-g: Suggest")) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  key(0, "M-g");
  ASSERT_TRUE(answer_inquiries_until(
      [&] { return screen(0).find("PIN: " + generated) != std::string::npos; }, generated))
      << screen(0);
  key(0, "Enter");
  ASSERT_TRUE(shows(0, "Repeat: " + generated)) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  key(0, "Enter");
  ASSERT_TRUE(answer_inquiries_until(
      [&] { return !other_lines_.empty() && other_lines_.back().rfind("OK", 0) == 0; }, generated));
  EXPECT_EQ(other_lines_, (lines{"S PIN_REPEATED", "D " + generated, "OK"}));
}

// The caller gives up while the user is still typing: the keys typed on
// after the time-out belong to that question and are swallowed until the
// user pauses; the question waiting in the queue opens only after that,
// and gets only what is typed for it. Nothing reaches a buffer or the
// record of recent keys.
TEST_F(Daemon, TimeOutWhileTypingReachesNothing) {
  open_frame(0);
  EXPECT_EQ(program_->request("SETTIMEOUT 2"), lines{"OK"});
  EXPECT_EQ(program_->request("SETDESC Asked of the first"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Asked of the first")) << screen(0);
  const auto shown = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(shown + std::chrono::milliseconds(1700));
  type_with_gaps(0, "correcthorse", 60);
  const lines answer = program_->read_answer(30000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back().rfind("ERR 83886142", 0), 0u) << answer.back();
  ASSERT_TRUE(shows(0, "discarded")) << screen(0);
  ASSERT_TRUE(eventually([&] { return eval("veilgate--question") == "nil\n"; }));
  type(0, "after");
  ASSERT_TRUE(eventually([&] { return scratch().find("after") != std::string::npos; }));
  EXPECT_EQ(scratch().find("horse"), std::string::npos) << scratch();
  ASSERT_NO_FATAL_FAILURE(expect_no_trace("correcthorse"));
}

TEST_F(Daemon, TimeOutWhileTypingLeavesTheQueuedQuestionAlone) {
  open_frame(0);
  EXPECT_EQ(program_->request("SETTIMEOUT 2"), lines{"OK"});
  EXPECT_EQ(program_->request("SETDESC Asked of the first"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Asked of the first")) << screen(0);
  const auto shown = std::chrono::steady_clock::now();
  std::unique_ptr<child_process> second = second_program();
  EXPECT_EQ(second->request("SETDESC Asked of the second"), lines{"OK"});
  EXPECT_EQ(second->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(second->send_line("GETPIN"));
  ASSERT_TRUE(eventually([&] { return eval("(length veilgate--queue)") == "1\n"; }));
  std::this_thread::sleep_until(shown + std::chrono::milliseconds(1700));
  type_with_gaps(0, "correcthorse", 60);
  const lines answer = program_->read_answer(30000);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back().rfind("ERR 83886142", 0), 0u) << answer.back();
  ASSERT_TRUE(shows(0, "Asked of the second")) << screen(0);
  type_slowly(0, "Passphrase: ", "Bq9Tx2LmW7pK");
  key(0, "Enter");
  EXPECT_EQ(second->read_answer(30000), (lines{"D Bq9Tx2LmW7pK", "OK"})) << screen(0);
  ASSERT_TRUE(eventually([&] { return eval("veilgate--question") == "nil\n"; }));
  EXPECT_EQ(scratch().find("horse"), std::string::npos) << scratch();
  ASSERT_NO_FATAL_FAILURE(expect_no_trace("correcthorse"));
  ASSERT_NO_FATAL_FAILURE(expect_no_trace("Bq9Tx2LmW7pK"));
}

// Typed and entered in the frame that does not ask: the keys are held by
// Emacs while the question is open and dropped when it ends; Emacs stays
// responsive and nothing reaches a buffer.
TEST_F(Daemon, ReturnInTheWrongTerminalFrameReachesNothing) {
  ASSERT_NO_FATAL_FAILURE(work_in_first_of_two_frames());
  EXPECT_EQ(program_->request("SETDESC Asked on the first"), lines{"OK"});
  EXPECT_EQ(program_->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Asked on the first")) << screen(0);
  type_with_gaps(1, "Wrong-Frame-Pass-55", 40);
  key(1, "Enter");
  type_slowly(0, "Passphrase: ", "Right-Frame-Pass-66");
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D Right-Frame-Pass-66", "OK"}));
  // Emacs answers at once, again and again: it does not spin.
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(eval("t"), "t\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  expect_held_keys_dropped(1, "Wrong-Frame");
  ASSERT_NO_FATAL_FAILURE(expect_no_trace("Wrong-Frame-Pass-55"));
  ASSERT_NO_FATAL_FAILURE(expect_no_trace("Right-Frame-Pass-66"));
}

// A garbage collection between Return and the wipe of the answer: the
// collector moves strings and leaves the old text behind, so the entry
// must be in no string by then. Strings made and dropped before each
// command leave holes for the collection to move the newer strings into,
// and the string the entry's minibuffer returns must be empty.
TEST_F(Daemon, CollectionAtTheEndOfTheEntryLeavesNoCopy) {
  const std::string secret = "Gc4Qv7Rt9mXw2Lp8";
  open_frame(0);
  EXPECT_EQ(eval("(progn (add-hook (quote minibuffer-exit-hook) (function garbage-collect)) t)"),
            "t\n");
  EXPECT_EQ(eval("(progn (add-hook (quote pre-command-hook) (lambda () (when (minibufferp)"
                 " (dotimes (_ 3000) (make-string 40 ?-))))) t)"),
            "t\n");
  EXPECT_EQ(eval("(progn (defvar veilgate-e2e-returned nil) (advice-add (quote read-passwd)"
                 " :filter-return (lambda (s) (push (length s) veilgate-e2e-returned) s)) t)"),
            "t\n");
  EXPECT_EQ(program_->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Passphrase:")) << screen(0);
  type_slowly(0, "Passphrase: ", secret);
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D " + secret, "OK"}));
  EXPECT_EQ(eval("veilgate-e2e-returned"), "(0)\n");
  ASSERT_NO_FATAL_FAILURE(expect_no_trace(secret));
}

// A bracketed paste into the entry: the passphrase arrives, and the kill
// ring and the selection variables get no copy. What the scan still finds
// is counted in docs/reliability.md.
TEST_F(Daemon, PastedPassphraseStaysOutOfTheKillRing) {
  const std::string secret = "Pasted-Kq81-Wz3v";
  open_frame(0);
  EXPECT_EQ(program_->request("SETPROMPT Passphrase:"), lines{"OK"});
  ASSERT_TRUE(program_->send_line("GETPIN"));
  ASSERT_TRUE(shows(0, "Passphrase:")) << screen(0);
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  run_shell(tmux_ + "set-buffer -b vg " + shell_quoted(secret));
  run_shell(tmux_ + "paste-buffer -d -p -b vg -t e2e:0");
  ASSERT_TRUE(shows(0, "Passphrase: " + std::string(secret.size(), '*'))) << screen(0);
  key(0, "Enter");
  EXPECT_EQ(program_->read_answer(30000), (lines{"D " + secret, "OK"}));
  EXPECT_EQ(eval("(list kill-ring kill-ring-yank-pointer)"), "(nil nil)\n");
  EXPECT_EQ(buffers_text().find(secret), std::string::npos);
  std::printf("8-byte pieces of the pasted passphrase in the daemon's memory: %zu\n",
              pieces_in_memory(secret));
}

// Keys that belong to the question alone. Each test types as a person does,
// a key at a time with real gaps; the passphrase is new for every run, and
// what the daemon holds (buffers, *Messages*, the kill ring, the search
// rings, every history, the record of recent keys) is searched here for
// its 8-byte pieces: no probe sent to the daemon names it.

// Letters and digits, new for every run.
std::string fresh_passphrase() {
  static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[20] = {};
  std::ifstream("/dev/urandom", std::ios::binary)
      .read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string passphrase;
  for (const unsigned char byte : bytes) passphrase += letters[byte % (sizeof letters - 1)];
  return passphrase;
}

class Keys : public Daemon {
 protected:
  // The text of every buffer, the kill ring, the search rings, every
  // history list and the characters of the record of recent keys.
  std::string held_text() {
    return buffers_text() + lossage() +
           eval(
               "(let (lists) (mapatoms (lambda (s) (when (and (boundp s)"
               " (string-suffix-p \"-history\" (symbol-name s))) (push (symbol-value s) lists))))"
               " (prin1-to-string (list kill-ring search-ring regexp-search-ring lists)))");
  }

  // No 8-byte piece of `secret` is held anywhere Lisp can read.
  void expect_held_nowhere(const std::string& secret) {
    const std::string held = held_text();
    for (size_t at = 0; at + 8 <= secret.size(); ++at) {
      EXPECT_EQ(held.find(secret.substr(at, 8)), std::string::npos) << "piece at " << at;
    }
  }

  // Starts typing `keys` in `window`, `gap_ms` between keys, and returns at
  // once. A key in braces, such as "{C-g}", is a tmux key name.
  std::thread typist(int window, std::string keys, int gap_ms) {
    return std::thread([this, window, keys = std::move(keys), gap_ms] {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == '{') {
          const size_t end = keys.find('}', i);
          key(window, keys.substr(i + 1, end - i - 1));
          i = end;
        } else {
          type(window, keys.substr(i, 1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      }
    });
  }

  // A fresh daemon, program and terminal for the next case of a table.
  void restart() {
    TearDown();
    unlink((dir_.path() + "/emacs" + std::to_string(getuid()) + "/veilgate").c_str());
    unlink(server_socket_.c_str());
    SetUp();
  }

  // Asks a passphrase of `program` with `description`.
  void ask(child_process& program, const std::string& description) {
    EXPECT_EQ(program.request("SETDESC " + description), lines{"OK"});
    EXPECT_EQ(program.request("SETPROMPT Passphrase:"), lines{"OK"});
    ASSERT_TRUE(program.send_line("GETPIN"));
  }

  // Types a fresh passphrase at the open entry once it takes keys, and
  // expects exactly that at `program`; nothing of it stays behind.
  void answer_afresh(child_process& program, int window) {
    const std::string secret = fresh_passphrase();
    ASSERT_NO_FATAL_FAILURE(type_slowly(window, "Passphrase: ", secret));
    key(window, "Enter");
    EXPECT_EQ(program.read_answer(30000), (lines{"D " + secret, "OK"}))
        << screen(window) << eval("(with-current-buffer \"*Messages*\" (buffer-string))");
    ASSERT_TRUE(eventually([&] { return eval("veilgate--question") == "nil\n"; }));
    expect_held_nowhere(secret);
    EXPECT_EQ(pieces_in_memory(secret), 0u);
  }
};

// Keys typed for something else go on arriving as a question opens; they
// are dropped until the user pauses, whatever opened the entry, and the
// caller gets only what is typed for it afterwards.
TEST_F(Keys, KeysTypedForSomethingElseNeverAnswer) {
  struct opening {
    const char* name;
    // Opens the entry while `typing` is being typed, and returns the
    // window the entry is on.
    std::function<int(std::unique_ptr<child_process>&)> open;
  };
  const opening openings[] = {
      {"a new question mid-sentence",
       [this](std::unique_ptr<child_process>&) {
         std::thread typing = typist(0, "the quick brown fox jumps over the lazy dog{Enter}", 80);
         std::this_thread::sleep_for(std::chrono::milliseconds(1200));
         ask(*program_, "Mid-sentence");
         typing.join();
         return 0;
       }},
      {"the next question, after C-g",
       [this](std::unique_ptr<child_process>& second) {
         ask(*program_, "Cancelled at once");
         EXPECT_TRUE(shows(0, "Cancelled at once")) << screen(0);
         second = second_program();
         ask(*second, "Queued behind");
         EXPECT_TRUE(eventually([&] { return eval("(length veilgate--queue)") == "1\n"; }));
         typist(0, "{C-g}back to my notes{Enter}", 80).join();
         EXPECT_EQ(program_->read_answer(30000).back(), "ERR 83886179 Operation cancelled");
         return 0;
       }},
      {"a question asked again after a throw through it",
       [this](std::unique_ptr<child_process>&) {
         EXPECT_EQ(eval("(progn (run-at-time 0 nil (lambda () (with-timeout (2.5)"
                        " (sleep-for 8)))) t)"),
                   "t\n");
         // The question opens inside the wait, which the time-out ends.
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
         ask(*program_, "Inside a wait");
         EXPECT_TRUE(shows(0, "Inside a wait")) << screen(0);
         typist(0, "timeoutpassword{Enter}", 250).join();
         EXPECT_TRUE(shows(0, "interrupted"))
             << screen(0) << eval("(with-current-buffer \"*Messages*\" (buffer-string))")
             << eval("(list veilgate--question veilgate--queue timer-list timer-idle-list)");
         return 0;
       }},
      {"a new client frame, typed at at once",
       [this](std::unique_ptr<child_process>&) {
         ask(*program_, "Before the new frame");
         EXPECT_TRUE(shows(0, "Before the new frame")) << screen(0);
         open_frame(1);
         typist(1, "Fix the frobnicator{Enter}", 80).join();
         return 1;
       }},
  };
  for (const opening& o : openings) {
    SCOPED_TRACE(o.name);
    if (&o != openings) restart();
    open_frame(0);
    std::unique_ptr<child_process> second;
    const int window = o.open(second);
    child_process& asked = second ? *second : *program_;
    ASSERT_NO_FATAL_FAILURE(answer_afresh(asked, window));
    EXPECT_EQ(eval("(length veilgate--queue)"), "0\n");
  }
}

// A confirmation right after a passphrase is not answered by a word typed
// for something else: the key that answered the passphrase counts as any.
TEST_F(Keys, ConfirmationAfterAPassphraseWaitsForAPause) {
  open_frame(0);
  ask(*program_, "First the passphrase");
  std::unique_ptr<child_process> second = second_program();
  EXPECT_EQ(second->request("SETDESC Then the confirmation"), lines{"OK"});
  EXPECT_EQ(second->request("SETOK _OK"), lines{"OK"});
  EXPECT_EQ(second->request("SETCANCEL _Cancel"), lines{"OK"});
  ASSERT_TRUE(second->send_line("CONFIRM"));
  ASSERT_TRUE(eventually([&] { return eval("(length veilgate--queue)") == "1\n"; }));
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  const std::string secret = fresh_passphrase();
  typist(0, secret + "{Enter}", 60).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  typist(0, "ok", 80).join();
  EXPECT_EQ(program_->read_answer(30000), (lines{"D " + secret, "OK"}));
  ASSERT_TRUE(shows(0, "Then the confirmation")) << screen(0);
  ASSERT_TRUE(eventually([&] {
    return eval(
               "(> (- (float-time) (veilgate--question-last-key-time veilgate--question))"
               " 0.6)") == "t\n";
  }));
  type(0, "c");
  EXPECT_EQ(second->read_answer(30000).back(), "ERR 83886179 Operation cancelled");
}

// Another prompt opened over the question gets the keys typed at it; the
// question waits, comes back saying so, and sends only what is typed at it
// afterwards.
TEST_F(Keys, AnotherPromptOverTheQuestionGetsItsKeys) {
  struct prompt {
    const char* name;
    const char* form;
    const char* shown;
    const char* typed;
    const char* expected;
  };
  const prompt prompts[] = {
      {"read-passwd", "(read-passwd \"Other password: \")", "Other password:", "sudopw{Enter}",
       "\"sudopw\""},
      {"y-or-n-p", "(y-or-n-p \"Other question\")", "Other question", "y", "t"},
  };
  for (const prompt& p : prompts) {
    SCOPED_TRACE(p.name);
    if (&p != prompts) restart();
    open_frame(0);
    ask(*program_, "Asked underneath");
    ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
    EXPECT_EQ(eval(std::string("(progn (defvar veilgate-e2e-other nil) (run-at-time 0.1 nil"
                               " (lambda () (setq veilgate-e2e-other (list ") +
                   p.form + ")))) t)"),
              "t\n");
    ASSERT_TRUE(shows(0, p.shown)) << screen(0);
    typist(0, p.typed, 120).join();
    ASSERT_TRUE(eventually([&] { return eval("veilgate-e2e-other") != "nil\n"; }));
    EXPECT_EQ(eval("(car veilgate-e2e-other)"), std::string(p.expected) + "\n");
    ASSERT_TRUE(shows(0, "another prompt was open")) << screen(0);
    ASSERT_NO_FATAL_FAILURE(answer_afresh(*program_, 0));
  }
}

// What was active when the question opened (a search, a prefix argument,
// a modal map of the kind modal editing packages install) never sees the
// entry's keys, and none of them is left holding them.
TEST_F(Keys, EntryKeysOutOfReachOfOtherMaps) {
  struct mode {
    const char* name;
    const char* form;   // run in the daemon first, or ""
    const char* keys;   // typed in the frame before the question opens
    const char* until;  // true in the daemon once the keys took effect
  };
  const mode modes[] = {
      {"isearch", "", "{C-s}For", "(with-current-buffer \"*scratch*\" (and isearch-mode t))"},
      {"a prefix argument", "", "{C-u}", "t"},
      {"a modal map",
       "(progn (defvar veilgate-e2e-modal t) (push (list (cons (quote veilgate-e2e-modal)"
       " (let ((m (make-sparse-keymap))) (define-key m [t] (quote ignore)) m)))"
       " emulation-mode-map-alists) t)",
       "", "t"},
  };
  for (const mode& m : modes) {
    SCOPED_TRACE(m.name);
    if (&m != modes) restart();
    open_frame(0);
    if (*m.form) {
      EXPECT_EQ(eval(m.form), "t\n");
    }
    typist(0, m.keys, 100).join();
    ASSERT_TRUE(eventually([&] { return eval(m.until) == "t\n"; }));
    ask(*program_, "Over another map");
    ASSERT_TRUE(shows(0, "Over another map")) << screen(0);
    ASSERT_NO_FATAL_FAILURE(answer_afresh(*program_, 0));
  }
}

// The kill commands of the entry delete: the kill ring gets nothing, and
// what was deleted is never sent.
TEST_F(Keys, KillCommandsInTheEntryLeaveTheKillRingAlone) {
  open_frame(0);
  ask(*program_, "Kill and retype");
  const std::string first = fresh_passphrase();
  const std::string second = fresh_passphrase();
  ASSERT_NO_FATAL_FAILURE(type_slowly(0, "Passphrase: ", first));
  key(0, "C-a");
  key(0, "C-k");
  ASSERT_TRUE(eventually([&] {
    return eval(
               "(with-current-buffer (window-buffer (active-minibuffer-window))"
               " (= (point-max) (minibuffer-prompt-end)))") == "t\n";
  })) << screen(0);
  type_with_gaps(0, second + " " + second, 30);
  key(0, "M-BSpace");
  key(0, "C-w");
  key(0, "C-w");
  ASSERT_TRUE(eventually([&] {
    return eval(
               "(with-current-buffer (window-buffer (active-minibuffer-window))"
               " (= (point-max) (minibuffer-prompt-end)))") == "t\n";
  })) << screen(0);
  ASSERT_NO_FATAL_FAILURE(answer_afresh(*program_, 0));
  EXPECT_EQ(eval("kill-ring"), "nil\n");
  expect_held_nowhere(first);
  expect_held_nowhere(second);
}

// A keyboard macro never types into a question: one that runs is stopped
// with a message, and one being defined goes on without the question's
// keys.
TEST_F(Keys, KeyboardMacrosNeitherFeedNorLoseTheQuestion) {
  open_frame(0);
  EXPECT_EQ(eval("(progn (setq last-kbd-macro (vconcat [?\\M-:] \"(sleep-for 3)\" [return]"
                 " \"hello\" [return] \"world\")) t)"),
            "t\n");
  key(0, "F4");
  ASSERT_TRUE(eventually([&] { return eval("(and executing-kbd-macro t)") == "t\n"; }));
  ask(*program_, "During a macro");
  ASSERT_TRUE(shows(0, "During a macro")) << screen(0);
  ASSERT_NO_FATAL_FAILURE(answer_afresh(*program_, 0));
  ASSERT_TRUE(shows(0, "macro was stopped")) << screen(0);
  EXPECT_EQ(scratch().find("world"), std::string::npos) << scratch();

  key(0, "F3");
  typist(0, "abc", 100).join();
  ASSERT_TRUE(eventually([&] { return scratch().find("abc") != std::string::npos; }));
  ask(*program_, "While a macro is defined");
  ASSERT_NO_FATAL_FAILURE(answer_afresh(*program_, 0));
  typist(0, "x{F4}", 150).join();
  ASSERT_TRUE(eventually([&] { return eval("defining-kbd-macro") == "nil\n"; }));
  EXPECT_EQ(eval("(concat last-kbd-macro)"), "\"abcx\"\n");
}

// A paste that ends with a line end: the line end ends the entry as Return
// would, or is dropped; it never becomes part of what is sent.
TEST_F(Keys, PastedLineEndIsNeverSent) {
  const std::string secret = fresh_passphrase();
  open_frame(0);
  ask(*program_, "Paste here");
  ASSERT_NO_FATAL_FAILURE(wait_until_entry_takes_keys());
  run_shell(tmux_ + "set-buffer -b vg " + shell_quoted(secret + "\n"));
  run_shell(tmux_ + "paste-buffer -d -p -b vg -t e2e:0");
  if (!eventually([&] { return eval("veilgate--question") == "nil\n"; }, 2000)) {
    ASSERT_TRUE(shows(0, "line end")) << screen(0);
    key(0, "Enter");
  }
  EXPECT_EQ(program_->read_answer(30000), (lines{"D " + secret, "OK"}));
  ASSERT_TRUE(eventually([&] { return eval("veilgate--question") == "nil\n"; }));
  expect_held_nowhere(secret);
}

}  // namespace
