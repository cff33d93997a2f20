// A remote file opened over ssh in a terminal Emacs (emacs -nw in tmux,
// typed at like a person would), with a client key that has a passphrase
// and ssh's askpass set to the program's askpass name. The remote-files
// package waits for ssh in a loop of its own; ssh meanwhile runs the
// askpass, which asks in that same Emacs: the question must show during
// the wait, and the typed passphrase must get ssh in, so that the file's
// text is shown. The remote host is a private sshd on 127.0.0.1.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "private_sshd.h"
#include "temp_dir.h"

namespace {

using lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char HOST[] = "filehost";
constexpr char REMOTE_TEXT[] = "The one line of the remote file, read over ssh";

bool eventually(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    usleep(20 * 1000);
  }
  return done();
}

long elapsed_ms(steady_clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<milliseconds>(steady_clock::now() - since).count());
}

bool runnable(const std::string& path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// A passphrase of letters and digits, new for every run.
std::string random_passphrase() {
  static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[24] = {};
  std::ifstream("/dev/urandom", std::ios::binary)
      .read(reinterpret_cast<char*>(bytes), sizeof bytes);
  std::string passphrase;
  for (const unsigned char byte : bytes) passphrase += letters[byte % (sizeof letters - 1)];
  return passphrase;
}

// True while the process lives (a zombie counts as ended).
bool alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  return file_text("/proc/" + std::to_string(pid) + "/stat").find(") Z ") == std::string::npos;
}

class RemoteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!runnable(VEILGATE_SSHD) || !runnable(VEILGATE_SSH)) {
      GTEST_SKIP() << "sshd or ssh is not installed (openssh-server, openssh-client): no remote "
                      "host to open a file on";
    }
    passphrase_ = random_passphrase();
    // ssh-keygen takes the passphrase as a word; it is this run's own.
    child_process keygen({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase_, "-C",
                          "remote file test", "-f", path("client_key")});
    ASSERT_EQ(keygen.wait_exit(20000), 0) << keygen.stderr_text();
    sshd_ = std::make_unique<private_sshd>(VEILGATE_SSHD, tmp.path());
    ASSERT_EQ(sshd_->start(file_text(path("client_key.pub"))), "");
    write_ssh_config();
    std::ofstream(path("remote.txt")) << REMOTE_TEXT << "\n";
    start_emacs();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- terminal screen ---\n%s--- end of screen ---\n", screen().c_str());
      if (sshd_) std::printf("--- sshd log ---\n%s--- end of log ---\n", sshd_->log().c_str());
    }
    if (!tmux_.empty()) run_shell(tmux_ + "kill-server 2>/dev/null");
    // Emacs writes into its HOME as it exits: the folder goes only after.
    const std::string pid = file_text(path("emacs.pid"));
    if (!pid.empty()) eventually([&] { return !alive(std::stoi(pid)); }, 20000);
    sshd_.reset();
  }

  std::string path(const std::string& name) const { return tmp.path() + "/" + name; }
  std::string socket_path() const {
    return tmp.path() + "/emacs" + std::to_string(getuid()) + "/veilgate";
  }

  // An ssh configuration of the test's own: no agent, no other key, the
  // host key taken on first use into a file of the test.
  void write_ssh_config() {
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    std::ofstream(path("ssh_config"))
        << "Host " << HOST << "\n  HostName 127.0.0.1\n  Port " << sshd_->port() << "\n  User "
        << user->pw_name << "\n  IdentityFile " << path("client_key")
        << "\n  IdentitiesOnly yes\n  IdentityAgent none\n  UserKnownHostsFile "
        << path("known_hosts")
        << "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking accept-new\n"
           "  BatchMode no\n  PasswordAuthentication no\n  KbdInteractiveAuthentication no\n"
           "  ControlMaster no\n  ControlPath none\n";
  }

  // The remote-files package is pointed at the test's ssh configuration
  // and makes no control connection of its own; ssh asks through the
  // askpass name alone, whether a terminal is there or not. The file is
  // root's when the tests run as root: its auto-save file may go to the
  // local temporary folder (the test's) without a question.
  void start_emacs() {
    ASSERT_EQ(mkdir(path("config").c_str(), 0700), 0);
    tmux_ = "tmux -S " + shell_quoted(path("tmux.sock")) + " ";
    std::ofstream(path("setup.el"))
        << "(write-region (number-to-string (emacs-pid)) nil " << lisp_string(path("emacs.pid"))
        << " nil 'silent)\n"
        << "(setq tramp-use-ssh-controlmaster-options nil tramp-ssh-controlmaster-options \"\"\n"
        << "      tramp-allow-unsafe-temporary-files t)\n"
        << "(with-eval-after-load 'tramp-sh\n"
        << "  (let ((args (assoc 'tramp-login-args (assoc \"ssh\" tramp-methods))))\n"
        << "    (setcar (cdr args) (cons (list \"-F\" " << lisp_string(path("ssh_config"))
        << ") (cadr args)))))\n";
    std::string emacs =
        "env -u DISPLAY -u SSH_AUTH_SOCK -u SSH_AGENT_PID TMPDIR=" + shell_quoted(tmp.path()) +
        " HOME=" + shell_quoted(tmp.path()) + " XDG_CONFIG_HOME=" + shell_quoted(path("config")) +
        " EMACS_INHIBIT_AUTOMATIC_NATIVE_COMPILATION=1 SSH_ASKPASS=" +
        shell_quoted(VEILGATE_ASKPASS_PATH) + " SSH_ASKPASS_REQUIRE=force ";
    for (const std::string& word : emacs_command()) emacs += shell_quoted(word) + " ";
    emacs += "-nw -L " + shell_quoted(lisp_dir()) + " -l " + shell_quoted(path("setup.el")) +
             " --eval " + shell_quoted(start_package_form(path("emacs-error")));
    run_shell(tmux_ + "-f /dev/null new-session -d -x 220 -y 40 " + shell_quoted(emacs));
    ASSERT_TRUE(eventually(
        [&] { return is_socket(socket_path()) || !file_text(path("emacs-error")).empty(); },
        60000));
    ASSERT_TRUE(is_socket(socket_path()))
        << "Emacs does not listen at " << socket_path() << "; it said:\n"
        << file_text(path("emacs-error"));
  }

  std::string screen() { return run_shell(tmux_ + "capture-pane -p"); }
  bool screen_shows(const std::string& text, int timeout_ms) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, timeout_ms);
  }
  void keys(const std::string& names) { run_shell(tmux_ + "send-keys " + names); }
  void text(const std::string& typed) { run_shell(tmux_ + "send-keys -l " + shell_quoted(typed)); }

  // The remote folder of the test, as the remote-files package names it.
  std::string remote_dir() const { return std::string("/ssh:") + HOST + ":" + tmp.path() + "/"; }

  // C-x C-f of the remote file, up to ssh's question in Emacs.
  void open_remote_file() {
    keys("C-x C-f");
    ASSERT_TRUE(screen_shows("Find file:", 20000)) << screen();
    keys("C-a C-k");
    text(remote_dir() + "remote.txt");
    keys("Enter");
    ASSERT_TRUE(screen_shows("Enter passphrase for key", 30000)) << "no question from ssh";
  }

  // Answers ssh's question, and waits for the remote file's text.
  void answer_and_see_the_file() {
    text(passphrase_);
    keys("Enter");
    ASSERT_TRUE(screen_shows(REMOTE_TEXT, 60000)) << "the remote file is not shown";
  }

  // Opens the remote file, answering ssh's question in Emacs: from then on
  // the remote-files package keeps its connection to the host.
  void log_in() {
    ASSERT_NO_FATAL_FAILURE(open_remote_file());
    answer_and_see_the_file();
  }

  // Has Emacs evaluate `form` with M-: (loaded from a file, so that no
  // quoting gets in the way, with lexical binding for its closures), and
  // returns at once.
  void evaluate(const std::string& form) {
    const std::string file = path("form-" + std::to_string(++forms_) + ".el");
    std::ofstream(file) << ";;; -*- lexical-binding: t -*-\n" << form << "\n";
    keys("M-:");
    ASSERT_TRUE(screen_shows("Eval:", 20000)) << screen();
    text("(load " + lisp_string(file) + " nil t)");
    keys("Enter");
  }

  temp_dir tmp;
  int forms_ = 0;
  std::string passphrase_;
  std::string tmux_;
  std::unique_ptr<private_sshd> sshd_;
};

// C-x C-f of a file on the remote host: ssh's question shows in Emacs while
// the remote-files package waits for ssh, and the passphrase typed there
// logs in: the file's text is in the buffer.
TEST_F(RemoteFile, PassphraseAskedWhileTheRemoteFilesPackageWaitsForSsh) {
  keys("C-x C-f");
  ASSERT_TRUE(screen_shows("Find file:", 20000)) << screen();
  keys("C-a C-k");
  text(std::string("/ssh:") + HOST + ":" + path("remote.txt"));
  const steady_clock::time_point opened = steady_clock::now();
  keys("Enter");
  // The question ssh asks, with the key it is for.
  const std::string question = "Enter passphrase for key '" + path("client_key") + "'";
  ASSERT_TRUE(screen_shows(question, 30000)) << "no question from ssh";
  std::printf("question shown %ld ms after Enter on the file name\n", elapsed_ms(opened));
  // It is the program's question, not one the remote-files package read
  // from ssh's terminal: the line above it names the ssh that asks.
  const lines rows = screen_lines(screen());
  std::size_t at = 0;
  while (at < rows.size() && rows[at].find(question) == std::string::npos) ++at;
  ASSERT_LT(at, rows.size());
  ASSERT_GT(at, 0u);
  EXPECT_NE(rows[at - 1].find("(ssh -F " + path("ssh_config") + " "), std::string::npos)
      << rows[at - 1];
  EXPECT_TRUE(rows[at - 1].ends_with(std::string(" ") + HOST + ")")) << rows[at - 1];

  text(passphrase_);
  const steady_clock::time_point answered = steady_clock::now();
  keys("Enter");
  ASSERT_TRUE(screen_shows(REMOTE_TEXT, 60000)) << "the remote file is not shown";
  std::printf("remote file shown %ld ms after Enter on the passphrase\n", elapsed_ms(answered));
  EXPECT_EQ(screen().find(question), std::string::npos) << "the question stays up";
}

// While the remote-files package waits for a command on the host, the
// processes and timers of other packages are left to themselves: their
// filters run once the wait is over, not inside it, so that a filter that
// runs a command on the same host gets its own output and the waiting
// command its own; a timer such a filter schedules runs; a filter that
// keeps one pending redraw timer goes on redrawing. The local processes
// go on running: the output of one that ends is read by Emacs itself, in
// any wait, as it notes the end. Each row is one form
// evaluated with M-: in the logged-in Emacs, and what it wrote. The last
// row unloads the busy-Emacs file: remote reads still work after it.
TEST_F(RemoteFile, RemoteWaitsLeaveOtherPackagesAlone) {
  ASSERT_NO_FATAL_FAILURE(log_in());
  const std::string dir = lisp_string(remote_dir());
  const struct {
    const char* name;
    std::string form;
    std::string written;
  } rows[] = {
      {"a filter that runs a command on the host during a remote command",
       "(let* ((default-directory " + dir +
           ") (nested nil)"
           " (local (make-process :name \"local\" :command '(\"sh\" \"-c\" \"sleep 1; echo go; "
           "exec sleep 30\")"
           "  :filter (lambda (_p _s) (setq nested (condition-case err (with-temp-buffer"
           "   (list (process-file \"echo\" nil t nil \"nested-out\") (buffer-string)))"
           "   (error (list 'error (error-message-string err))))))))"
           " (outer (condition-case err (with-temp-buffer"
           "  (list (process-file \"sh\" nil t nil \"-c\" \"sleep 3; echo outer-out\")"
           "   (buffer-string))) (error (list 'error (error-message-string err))))))"
           " (with-timeout (10) (while (not nested) (accept-process-output nil 0.1)))"
           " (delete-process local)"
           " (format \"outer %S nested %S\" outer nested))",
       "outer (0 \"outer-out\n\") nested (0 \"nested-out\n\")"},
      {"a timer scheduled by a filter during a remote command",
       "(let* ((default-directory " + dir +
           ") (ran nil)"
           " (local (make-process :name \"local\" :command '(\"sh\" \"-c\" \"sleep 1; echo go; "
           "exec sleep 30\")"
           "  :filter (lambda (_p _s) (run-at-time 0.3 nil (lambda () (setq ran 'ran)))))))"
           " (process-file \"sh\" nil nil nil \"-c\" \"sleep 3\")"
           " (with-timeout (5) (while (not ran) (accept-process-output nil 0.1)))"
           " (delete-process local)"
           " (format \"timer %S\" ran))",
       "timer ran"},
      {"a filter that keeps one pending redraw timer",
       "(let* ((default-directory " + dir +
           ") (redraws 0) (pending nil)"
           " (term (make-process :name \"term\""
           "  :command '(\"sh\" \"-c\" \"while :; do echo x; sleep 0.1; done\")"
           "  :filter (lambda (_p _s) (unless (timerp pending) (setq pending (run-at-time 0.05 nil"
           "   (lambda () (setq pending nil redraws (1+ redraws))))))))))"
           " (process-file \"sh\" nil nil nil \"-c\" \"sleep 3\")"
           " (let ((before redraws))"
           "  (with-timeout (5) (while (< redraws (+ before 5)) (accept-process-output nil 0.1)))"
           "  (delete-process term)"
           "  (format \"redraws after the remote command: %s\""
           "   (if (>= redraws (+ before 5)) \"going on\" \"stopped\"))))",
       "redraws after the remote command: going on"},
      {"a remote read once the busy-Emacs file is unloaded",
       "(let ((default-directory " + dir +
           "))"
           " (unload-feature 'veilgate-busy t)"
           " (format \"after unloading %S\" (condition-case err (with-temp-buffer"
           "  (list (process-file \"echo\" nil t nil \"after-unload\") (buffer-string)))"
           "  (error (list 'error (error-message-string err))))))",
       "after unloading (0 \"after-unload\n\")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string result = path("result-" + std::to_string(forms_ + 1));
    evaluate("(write-region " + row.form + " nil " + lisp_string(result) + " nil 'silent)");
    ASSERT_TRUE(eventually([&] { return !file_text(result).empty(); }, 30000)) << screen();
    EXPECT_EQ(file_text(result), row.written);
  }
}

// While ssh's question, asked during the remote-files package's wait, is
// open, the timers of other packages go on: a timer that counts keeps
// counting until the question is answered.
TEST_F(RemoteFile, TimersGoOnWhileTheQuestionFromARemoteWaitIsOpen) {
  const std::string ticks = path("ticks");
  evaluate(
      "(let ((count 0)) (run-at-time 0.1 0.1 (lambda () (setq count (1+ count))"
      " (write-region (number-to-string count) nil " +
      lisp_string(ticks) + " nil 'silent))))");
  ASSERT_TRUE(eventually([&] { return !file_text(ticks).empty(); }, 20000)) << screen();
  ASSERT_NO_FATAL_FAILURE(open_remote_file());
  // The timer rewrites the file as it counts: a read may find it empty.
  const auto count = [&] {
    std::string now;
    eventually([&] { return !(now = file_text(ticks)).empty(); }, 5000);
    return now.empty() ? -1 : std::stoi(now);
  };
  usleep(300 * 1000);
  const int before = count();
  usleep(1000 * 1000);
  const int after = count();
  std::printf("the timer ticked %d times in the second the question was open\n", after - before);
  EXPECT_GE(after - before, 5);
  answer_and_see_the_file();
}

}  // namespace
