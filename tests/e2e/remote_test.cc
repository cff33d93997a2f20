// A remote host asking in the local Emacs over ssh, on one machine: a
// private sshd on 127.0.0.1 (its own configuration, host key, port and
// client key) is the remote host "remotehost". Run as root, the remote
// side is a second local user (remote_account.h), with its TMPDIR in a
// folder of its own and our programs at a path it can run; otherwise it
// is the test's own user with a TMPDIR of its own, so that its socket
// path is not the local Emacs's.
// The local Emacs is a terminal Emacs in tmux, typed at like a person
// would; it prepares the host and forwards with veilgate-remote-forward,
// and the callers run on the remote side through ssh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "emacs_harness.h"
#include "private_sshd.h"
#include "remote_account.h"
#include "temp_dir.h"

namespace {

using lines = std::vector<std::string>;

constexpr char HOST[] = "remotehost";

bool eventually(const std::function<bool()>& done, int timeout_ms = 30000) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string read_file(const std::string& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// Says `note` on the test's output, once per run.
void note_once(bool* said, const std::string& note) {
  if (*said) return;
  *said = true;
  std::printf("note: %s\n", note.c_str());
}

class RemoteHost : public ::testing::Test {
 protected:
  void SetUp() override {
    account_ = std::make_unique<remote_account>(tmp.path());
    ASSERT_EQ(account_->failure(), "");
    static bool said_user = false;
    if (!account_->is_other_user()) {
      note_once(&said_user,
                "the remote side runs as the test's own user; a second local user needs root");
    }
    ASSERT_EQ(mkdir(local_tmpdir().c_str(), 0700), 0);
    ASSERT_TRUE(account_->make_private_folder(remote_tmpdir()));
    program_ = reachable(program_path());
    peer_ = reachable(VEILGATE_REMOTE_PEER);
    ASSERT_FALSE(program_.empty() || peer_.empty());
    start_sshd();
    start_emacs();
  }

  void TearDown() override {
    if (HasFailure()) {
      std::printf("--- terminal screen ---\n%s--- end of screen ---\n", screen().c_str());
      std::printf("--- sshd log ---\n%s\n", (sshd_ ? sshd_->log() : "").c_str());
    }
    run_shell(tmux_ + "kill-server 2>/dev/null");
    if (master_) {
      ssh_words({"-O", "exit"});
      master_->wait_exit(5000);
    }
    sshd_.reset();
    account_.reset();
  }

  // `program` at a path the remote account can run.
  std::string reachable(const std::string& program) {
    static bool said_copy = false;
    bool copied = false;
    std::string path = account_->runnable_path(program, &copied);
    if (copied) {
      note_once(&said_copy, account_->name() +
                                " cannot reach the build tree: the programs it runs are copied "
                                "into each test's folder of its own under " +
                                account_->folder().substr(0, account_->folder().rfind('/')));
    }
    return path;
  }

  std::string dir(const std::string& name) const { return tmp.path() + "/" + name; }
  std::string local_tmpdir() const { return dir("local"); }
  std::string remote_tmpdir() const { return account_->folder() + "/tmp"; }
  static std::string uid() { return std::to_string(getuid()); }
  // The socket the remote program looks for, and the local Emacs's one
  // for the host.
  std::string remote_socket() const {
    return remote_tmpdir() + "/emacs" + std::to_string(account_->uid()) + "/veilgate";
  }
  std::string local_socket() const {
    return local_tmpdir() + "/emacs" + uid() + "/veilgate-remote-" + HOST;
  }

  void start_sshd() {
    ASSERT_EQ(run_shell("ssh-keygen -q -t ed25519 -N '' -f " + shell_quoted(dir("client_key")) +
                        " && echo made"),
              "made\n");
    const std::string keys_file = account_->folder() + "/authorized_keys";
    ASSERT_TRUE(account_->write_private_file(keys_file, read_file(dir("client_key.pub"))));
    sshd_ = std::make_unique<private_sshd>(VEILGATE_SSHD, tmp.path());
    ASSERT_EQ(sshd_->start_with_keys_file(keys_file), "");
    const int port = sshd_->port();
    write_file(dir("known_hosts"), sshd_->known_hosts_line());
    write_file(ssh_config(), std::string("Host ") + HOST + "\n  HostName 127.0.0.1\n  Port " +
                                 std::to_string(port) + "\n  User " + account_->name() +
                                 "\n  IdentityFile " + dir("client_key") +
                                 "\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                                 dir("known_hosts") +
                                 "\n  GlobalKnownHostsFile /dev/null\n"
                                 "  StrictHostKeyChecking yes\n  BatchMode yes\n"
                                 "  ControlPath " +
                                 dir("cm") + "\n");
    // The remote side is the account meant.
    child_process who({"ssh", "-F", ssh_config(), HOST, "id -un"},
                      {{"SSH_AUTH_SOCK", std::nullopt}});
    ASSERT_EQ(who.read_line(30000), account_->name()) << who.stderr_text() << sshd_->log();
  }

  std::string ssh_config() const { return dir("ssh_config"); }

  // The words that run the program on the remote host with its TMPDIR.
  std::vector<std::string> remote_program(const std::string& option = "") const {
    std::vector<std::string> words = {"env", "TMPDIR=" + remote_tmpdir()};
    for (const std::string& word : test_wrapper_words()) words.push_back(word);
    words.push_back(program_);
    if (!option.empty()) words.push_back(option);
    return words;
  }

  static std::string lisp_list(const std::vector<std::string>& words) {
    std::string list = "(list";
    for (const std::string& word : words) list += " \"" + word + "\"";
    return list + ")";
  }

  void start_emacs() {
    tmux_ = "tmux -S " + shell_quoted(dir("tmux.sock")) + " ";
    const std::string setup = "(progn (setq veilgate-remote-ssh-options (list \"-F\" \"" +
                              ssh_config() + "\")) (setq veilgate-remote-prepare-command " +
                              lisp_list(remote_program("--prepare-forward")) +
                              ") (setq server-name \"vgtest\") (server-start)"
                              " (veilgate-mode 1))";
    // A private HOME, and no agent of the user's: ssh uses the test's key
    // alone. tmux hands the command to a shell: quoted once more.
    const std::string emacs =
        "env -u SSH_AUTH_SOCK TMPDIR=" + shell_quoted(local_tmpdir()) +
        " HOME=" + shell_quoted(tmp.path()) + " " + shell_quoted(emacs_program()) + " -nw -Q -L " +
        shell_quoted(lisp_dir()) + " -l veilgate-remote --eval " + shell_quoted(setup);
    // Wide enough that the ssh command line fits the echo area.
    run_shell(tmux_ + "-f /dev/null new-session -d -s main -x 300 -y 40 " + shell_quoted(emacs));
    const std::string main_socket = local_tmpdir() + "/emacs" + uid() + "/veilgate";
    ASSERT_TRUE(eventually([&] { return is_socket(main_socket); }, 60000))
        << "Emacs does not listen at " << main_socket;
  }

  // The value of `form` in the Emacs under test, as emacsclient prints it.
  std::string eval_in_emacs(const std::string& form) {
    child_process client({emacsclient_program(), "-s", "vgtest", "--eval", form},
                         {{"TMPDIR", local_tmpdir()}});
    std::string value;
    while (const auto line = client.read_line(20000)) value += *line;
    client.wait_exit(20000);
    return value;
  }

  // A control connection to the host, and the forward added to it.
  void forward_through_master() {
    master_ = std::make_unique<child_process>(
        std::vector<std::string>{"ssh", "-F", ssh_config(), "-M", "-N", HOST},
        child_process::env_changes{{"SSH_AUTH_SOCK", std::nullopt}});
    ASSERT_TRUE(eventually([&] {
      return ssh_words({"-O", "check"}) == 0;
    })) << master_->stderr_text();
    forward_in_emacs();
    ASSERT_TRUE(screen_shows(std::string("veilgate: ") + HOST + " forwards " + remote_socket()))
        << screen();
    ASSERT_TRUE(eventually([&] { return is_socket(remote_socket()); }));
  }

  // The hostile peer, run on the remote host against the forwarded socket.
  std::unique_ptr<child_process> remote_peer(const std::string& mode, int count = 0) {
    const std::string command = shell_quoted(peer_) + " " + mode + " " +
                                shell_quoted(remote_socket()) + " " + std::to_string(count);
    return std::make_unique<child_process>(
        std::vector<std::string>{"ssh", "-F", ssh_config(), "-o", "ControlPath=none", HOST,
                                 command},
        child_process::env_changes{{"SSH_AUTH_SOCK", std::nullopt}});
  }

  std::string screen() { return run_shell(tmux_ + "capture-pane -p -t main:0"); }
  bool screen_shows(const std::string& text) {
    return eventually([&] { return screen().find(text) != std::string::npos; });
  }
  void keys(const std::string& names) { run_shell(tmux_ + "send-keys -t main:0 " + names); }
  void text(const std::string& typed) {
    run_shell(tmux_ + "send-keys -t main:0 -l " + shell_quoted(typed));
  }

  void forward_in_emacs(const std::string& host = HOST) {
    keys("M-x");
    text("veilgate-remote-forward");
    keys("Enter");
    ASSERT_TRUE(screen_shows("Forward for host:")) << screen();
    text(host);
    keys("Enter");
  }

  // Runs ssh with `words` before the host and waits for it.
  int ssh_words(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {"ssh", "-F", ssh_config()};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(HOST);
    child_process ssh(argv, {{"SSH_AUTH_SOCK", std::nullopt}});
    return ssh.wait_exit(20000);
  }

  // The program started on the remote host, as its caller there sees it.
  std::unique_ptr<child_process> remote_caller() {
    std::string command;
    for (const std::string& word : remote_program()) command += shell_quoted(word) + " ";
    return std::make_unique<child_process>(
        std::vector<std::string>{"ssh", "-F", ssh_config(), HOST, command},
        child_process::env_changes{{"SSH_AUTH_SOCK", std::nullopt}});
  }

  // Asks for a passphrase from the remote side with `title`, checks that
  // the question's first line is Emacs's "From" line and the title the one
  // after it, and types `answer`.
  void ask_remotely(const std::string& title, const std::string& answer) {
    const auto caller = remote_caller();
    ASSERT_EQ(caller->read_line(30000), "OK veilgate-emacs ready") << caller->stderr_text();
    EXPECT_EQ(caller->request("SETTITLE " + title, 30000), lines{"OK"});
    EXPECT_EQ(caller->request("SETDESC Unlock the deploy key", 30000), lines{"OK"});
    EXPECT_EQ(caller->request("SETPROMPT Passphrase:", 30000), lines{"OK"});
    ASSERT_TRUE(caller->send_line("GETPIN"));
    ASSERT_TRUE(screen_shows("Unlock the deploy key")) << screen();
    const lines rows = screen_lines(screen());
    const std::string from = "From " + asked_by_ + " (over ssh); C-c C-k stops this host";
    std::size_t first = 0;
    while (first < rows.size() && rows[first] != from) ++first;
    ASSERT_LT(first + 2, rows.size()) << screen();
    EXPECT_EQ(rows[first + 1], title) << screen();
    EXPECT_EQ(rows[first + 2], "Unlock the deploy key") << screen();
    // And it is drawn in a face of its own (reverse video here), which
    // the title that imitates it does not get.
    const lines drawn = screen_lines(run_shell(tmux_ + "capture-pane -e -p -t main:0"));
    ASSERT_EQ(drawn.size(), rows.size());
    const std::regex reverse("\x1b\\[([0-9]+;)*7(;[0-9]+)*m");
    EXPECT_TRUE(std::regex_search(drawn[first], reverse)) << drawn[first];
    EXPECT_FALSE(std::regex_search(drawn[first + 1], reverse)) << drawn[first + 1];
    // A person reads the question before typing; the entry drops the keys
    // that come before the user pauses after it opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    text(answer);
    keys("Enter");
    EXPECT_EQ(caller->read_answer(30000), (lines{"D " + answer, "OK"})) << caller->stderr_text();
    // The keys still pending as the question ends are its own and dropped:
    // the next keys come once it has ended, as a person's do.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  temp_dir tmp;
  std::unique_ptr<remote_account> account_;
  // The program and the hostile peer, where the remote account runs them.
  std::string program_;
  std::string peer_;
  // The host as the question's first line names it.
  std::string asked_by_ = HOST;
  std::string tmux_;
  std::unique_ptr<private_sshd> sshd_;
  std::unique_ptr<child_process> master_;
};

TEST_F(RemoteHost, PreparedForwardedDroppedAndForwardedAgain) {
  // No control connection: Emacs prepares the host and shows the line.
  forward_in_emacs();
  const std::string line = "ssh -F " + ssh_config() + " -o ExitOnForwardFailure=yes -R " +
                           remote_socket() + ":" + local_socket() + " " + HOST;
  ASSERT_TRUE(screen_shows(line)) << screen();
  struct stat status {};
  ASSERT_EQ(lstat((remote_tmpdir() + "/emacs" + std::to_string(account_->uid())).c_str(), &status),
            0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_TRUE(is_socket(local_socket()));

  // The user connects with that line, in a terminal of their own.
  run_shell(tmux_ + "new-window -d -t main:1 " + shell_quoted("env -u SSH_AUTH_SOCK " + line));
  ASSERT_TRUE(eventually([&] { return is_socket(remote_socket()); }))
      << (sshd_ ? sshd_->log() : "");
  ask_remotely("Deploy key on remotehost", "typed for the remote");
  // A title that imitates the line Emacs writes comes after it.
  ask_remotely("From localhost (over ssh)", "asked under the real line");

  // The connection ends; its socket stays behind, stale, and the remote
  // program says so, naming the preparing mode.
  run_shell(tmux_ + "kill-window -t main:1");
  std::string refusal;
  ASSERT_TRUE(eventually([&] {
    const auto caller = remote_caller();
    caller->wait_exit(20000);
    refusal = caller->stderr_text();
    return refusal.find("is stale") != std::string::npos;
  })) << refusal;
  EXPECT_NE(refusal.find("--prepare-forward"), std::string::npos) << refusal;
  EXPECT_TRUE(is_socket(remote_socket()));

  // A new connection, this time a control connection: the same command
  // removes the stale socket and adds the forward to it.
  forward_through_master();
  ask_remotely("Deploy key on remotehost", "works again");

  // With the forward in place but nothing listening for it in Emacs, the
  // remote program says that a forward may be the cause.
  keys("M-x");
  text("veilgate-remote-stop");
  keys("Enter");
  ASSERT_TRUE(screen_shows("Stop host:")) << screen();
  text(HOST);
  keys("Enter");
  ASSERT_TRUE(eventually([&] { return !is_socket(local_socket()); })) << screen();
  const auto unheard = remote_caller();
  EXPECT_EQ(unheard->wait_exit(30000), 1);
  EXPECT_NE(unheard->stderr_text().find(
                "closed the connection without a greeting (a forward over ssh does so when the "
                "Emacs at its other end is not listening)"),
            std::string::npos)
      << unheard->stderr_text();

  // A local question has no such line.
  child_process local({program_path()}, {{"TMPDIR", local_tmpdir()}});
  ASSERT_EQ(local.read_line(30000), "OK veilgate-emacs ready") << local.stderr_text();
  EXPECT_EQ(local.request("SETDESC Unlock the local key"), lines{"OK"});
  ASSERT_TRUE(local.send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("Unlock the local key")) << screen();
  EXPECT_EQ(screen().find("(over ssh)"), std::string::npos) << screen();
  keys("C-g");
  EXPECT_EQ(local.read_answer(30000).back(), "ERR 83886179 Operation cancelled");
}

// A peer that sends and never reads what it is answered is dropped, and
// Emacs takes the keys typed meanwhile.
TEST_F(RemoteHost, PeerThatNeverReadsIsDropped) {
  forward_through_master();
  const auto peer = remote_peer("never-reads");
  const std::string typed = "typed during the flood";
  for (const char c : typed) {
    text(std::string(1, c));
    usleep(30 * 1000);
  }
  EXPECT_TRUE(screen_shows(typed)) << screen();
  // The peer itself never learns: sshd keeps its side open while what it
  // holds for the peer is not read.
  EXPECT_TRUE(eventually([&] {
    return eval_in_emacs("(with-current-buffer \"*Messages*\" (buffer-string))")
               .find(std::string("cut off a connection from ") + HOST + " (over ssh)") !=
           std::string::npos;
  })) << eval_in_emacs("(with-current-buffer \"*Messages*\" (buffer-string))");
  EXPECT_EQ(eval_in_emacs("(length veilgate--connections)"), "0");
}

// Thousands of connections held open on the remote side: Emacs holds a
// handful, says nothing wrong, and a local question goes through meanwhile.
TEST_F(RemoteHost, ThousandsOfConnectionsAreBounded) {
  forward_through_master();
  const auto peer = remote_peer("hold", 2000);
  const auto held = peer->read_line(120000);
  ASSERT_TRUE(held) << peer->stderr_text();
  // More than Emacs had descriptors for before it bounded them.
  int count = 0;
  ASSERT_EQ(std::sscanf(held->c_str(), "held %d of 2000", &count), 1) << *held;
  EXPECT_GT(count, 1024) << *held;
  EXPECT_LE(std::stoi(eval_in_emacs("(length veilgate--connections)")), 8);

  child_process local({program_path()}, {{"TMPDIR", local_tmpdir()}});
  ASSERT_EQ(local.read_line(30000), "OK veilgate-emacs ready") << local.stderr_text();
  EXPECT_EQ(local.request("SETDESC Unlock the local key"), lines{"OK"});
  ASSERT_TRUE(local.send_line("GETPIN"));
  ASSERT_TRUE(screen_shows("Unlock the local key")) << screen();
  // A person reads the question before typing; the entry drops the keys
  // that come before the user pauses after it opened.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  text("local answer");
  keys("Enter");
  EXPECT_EQ(local.read_answer(30000), (lines{"D local answer", "OK"}));

  peer->close_stdin();
  EXPECT_EQ(peer->wait_exit(60000), 0);
  const std::string messages =
      eval_in_emacs("(with-current-buffer \"*Messages*\" (buffer-string))");
  for (const char* fault : {"rror", "Wrong type"}) {
    SCOPED_TRACE(fault);
    EXPECT_EQ(messages.find(fault), std::string::npos) << messages;
  }
}

// A host that asks again after every cancel is stopped from the keyboard,
// by the command and by the key its question names; nothing more is asked.
TEST_F(RemoteHost, FloodOfQuestionsIsStopped) {
  forward_through_master();
  for (const bool by_key : {false, true}) {
    SCOPED_TRACE(by_key ? "the key" : "the command");
    const auto peer = remote_peer("ask-again", 6);
    ASSERT_TRUE(screen_shows("Asked again and again")) << screen();
    if (by_key) {
      keys("C-c");
      keys("C-k");
    } else {
      keys("C-g");
      keys("M-x");
      text("veilgate-remote-stop");
      keys("Enter");
      ASSERT_TRUE(screen_shows("Stop host:")) << screen();
      text(HOST);
      keys("Enter");
    }
    ASSERT_EQ(peer->wait_exit(30000), 0) << screen();
    EXPECT_EQ(peer->read_line(5000).value_or("").rfind("closed after ", 0), 0u);
    usleep(1000 * 1000);
    EXPECT_EQ(screen().find("Asked again and again"), std::string::npos) << screen();
    EXPECT_EQ(eval_in_emacs("(list (length veilgate--queue) (length veilgate--connections))"),
              "(0 0)");
    // Forwarding again on the forward still live says so and listens.
    forward_in_emacs();
    ASSERT_TRUE(screen_shows("is live")) << screen();
    ASSERT_TRUE(eventually([&] { return is_socket(local_socket()); }));
  }
}

// Through an open remote-files connection written as user@host#port, the
// account and port reach the preparing, the check and the forward.
TEST_F(RemoteHost, RemoteFilesRouteWithAccountAndPort) {
  const std::string user = account_->name();
  const std::string port = std::to_string(sshd_->port());
  const std::string host = user + "@127.0.0.1#" + port;
  // The address alone, for the remote-files package's ssh and for ours.
  const std::string block = "Host 127.0.0.1\n  IdentityFile " + dir("client_key") +
                            "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + dir("known_hosts") +
                            "\n  GlobalKnownHostsFile /dev/null\n"
                            "  StrictHostKeyChecking yes\n  BatchMode yes\n  ControlPath " +
                            dir("cm-address") + "\n";
  write_file(ssh_config(), read_file(ssh_config()) + block);
  // The remote-files package's ssh reads the test's configuration too.
  ASSERT_EQ(eval_in_emacs("(progn (require 'tramp-sh)"
                          " (setq tramp-use-ssh-controlmaster-options nil"
                          " tramp-ssh-controlmaster-options \"\""
                          " tramp-allow-unsafe-temporary-files t)"
                          " (let ((args (assoc 'tramp-login-args (assoc \"ssh\" tramp-methods))))"
                          " (setcar (cdr args) (cons (list \"-F\" " +
                          lisp_string(ssh_config()) +
                          ") (cadr args))))"
                          " (file-directory-p \"/ssh:" +
                          host + ":/\"))"),
            "t")
      << screen();
  master_ = std::make_unique<child_process>(
      std::vector<std::string>{"ssh", "-F", ssh_config(), "-M", "-N", "-l", user, "-p", port,
                               "127.0.0.1"},
      child_process::env_changes{{"SSH_AUTH_SOCK", std::nullopt}});
  ASSERT_TRUE(eventually([&] {
    child_process check(
        {"ssh", "-F", ssh_config(), "-l", user, "-p", port, "-O", "check", "127.0.0.1"},
        {{"SSH_AUTH_SOCK", std::nullopt}});
    return check.wait_exit(20000) == 0;
  })) << master_->stderr_text();
  forward_in_emacs(host);
  ASSERT_TRUE(screen_shows("veilgate: " + host + " forwards " + remote_socket())) << screen();
  asked_by_ = host;
  ask_remotely("Deploy key on the address", "through remote files");
}

// 64 callers connecting at once are all greeted.
TEST_F(RemoteHost, BurstOfConnectsIsGreeted) {
  forward_through_master();
  const auto peer = remote_peer("burst", 64);
  ASSERT_EQ(peer->wait_exit(120000), 0) << peer->stderr_text();
  EXPECT_EQ(peer->read_line(5000), "greeted 64 of 64");
}

}  // namespace
