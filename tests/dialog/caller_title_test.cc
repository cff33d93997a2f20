// The dialog title against real processes of this test.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/caller_title.h"
#include "dialog/program_name.h"

namespace dialog_test {
namespace {

// The title falls back on the program name, which start-up would set.
class program_name_environment : public testing::Environment {
 public:
  void SetUp() override {
    std::snprintf(program_name, sizeof program_name, "%s", "veilgate-emacs");
  }
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new program_name_environment);

std::string this_host() {
  utsname names{};
  EXPECT_EQ(uname(&names), 0);
  return names.nodename;
}

// A child process that runs `argv` (sleep with its arguments) until killed.
// The constructor returns once the new program runs, so its process files
// show it and not this test.
class sleeping_child {
 public:
  // With `as_uid` (and root's rights) the child runs as that user.
  explicit sleeping_child(const std::vector<std::string>& args, int as_uid = -1) {
    int exec_done[2];
    EXPECT_EQ(pipe2(exec_done, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      if (as_uid >= 0 && (setresgid(static_cast<gid_t>(as_uid), static_cast<gid_t>(as_uid),
                                    static_cast<gid_t>(as_uid)) != 0 ||
                          setresuid(static_cast<uid_t>(as_uid), static_cast<uid_t>(as_uid),
                                    static_cast<uid_t>(as_uid)) != 0)) {
        _exit(126);
      }
      execv("/bin/sleep", argv.data());
      _exit(127);
    }
    close(exec_done[1]);
    char byte;
    (void)!read(exec_done[0], &byte, 1);  // end of file: exec has happened
    close(exec_done[0]);
  }
  ~sleeping_child() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  sleeping_child(const sleeping_child&) = delete;
  sleeping_child& operator=(const sleeping_child&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string title_of(const prompt_request& request) {
  char* title = caller_title(&request);
  EXPECT_NE(title, nullptr);
  std::string copy = title != nullptr ? title : "";
  std::free(title);
  return copy;
}

TEST(caller_title, describes_the_caller) {
  const std::vector<std::string> args = {"sleep", "1000", "0", "0"};
  sleeping_child child(args);
  const int pid = static_cast<int>(child.pid());
  const std::string at_pid = std::string("[").append(std::to_string(pid)) + "]";
  std::string host = this_host();
  const int uid = static_cast<int>(getuid());
  char title[] = "Unlock the key";
  char foreign[] = "far.invalid";

  struct title_case {
    const char* name;
    char* title;
    int pid;
    int uid;
    char* host;
    std::string expected;
  };
  const title_case cases[] = {
      {"own title wins", title, pid, uid, host.data(), "Unlock the key"},
      {"no owner", nullptr, 0, uid, host.data(), "veilgate-emacs"},
      {"no host", nullptr, pid, uid, nullptr, at_pid + " <unknown host>"},
      {"another host", nullptr, pid, uid, foreign, at_pid + "@far.invalid"},
      {"this host, same user", nullptr, pid, uid, host.data(),
       at_pid + "@" + host + " (sleep 1000 0 0)"},
      {"this host, other user", nullptr, pid, uid + 1, host.data(), at_pid + "@" + host},
      // The agent in common use names no user: our own real user id stands in.
      {"this host, no user given", nullptr, pid, -1, host.data(),
       at_pid + "@" + host + " (sleep 1000 0 0)"},
  };
  for (const title_case& c : cases) {
    SCOPED_TRACE(c.name);
    prompt_request request{};
    request.title = c.title;
    request.owner_pid = c.pid;
    request.owner_uid = c.uid;
    request.owner_host = c.host;
    EXPECT_EQ(title_of(request), c.expected);
  }
}

// With no user id given, a process of another user on this host is shown
// by its number only, as before.
TEST(caller_title, no_user_given_and_a_process_of_another_user) {
  // As root, a child of our own run as nobody; otherwise init, which is root's.
  std::unique_ptr<sleeping_child> child;
  int pid = 1;
  if (geteuid() == 0) {
    child = std::make_unique<sleeping_child>(std::vector<std::string>{"sleep", "1000"}, 65534);
    pid = static_cast<int>(child->pid());
  }
  std::string host = this_host();
  prompt_request request{};
  request.owner_pid = pid;
  request.owner_uid = -1;
  request.owner_host = host.data();
  // Not "[" + std::string&&: gcc 12 warns there of an overlap that cannot happen (-Wrestrict).
  EXPECT_EQ(title_of(request), std::string("[").append(std::to_string(pid)) + "]@" + host);
}

TEST(caller_title, a_long_command_line_is_cut) {
  std::vector<std::string> args = {"sleep", "1000"};
  for (int i = 0; i < 60; ++i) args.push_back("0.0");
  sleeping_child child(args);
  std::string host = this_host();
  prompt_request request{};
  request.owner_pid = static_cast<int>(child.pid());
  request.owner_uid = static_cast<int>(getuid());
  request.owner_host = host.data();

  std::string joined;
  for (const std::string& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  const std::string full =
      std::string("[").append(std::to_string(child.pid())) + "]@" + host + " (" + joined + ")";
  const std::string title = title_of(request);
  EXPECT_EQ(title.size(), 199u);
  EXPECT_EQ(title, full.substr(0, 199));
}

// A process that has ended but is not reaped has an empty command line;
// its status name stands in.
TEST(caller_title, empty_command_line_shows_the_status_name) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "title-zombie");
    _exit(0);
  }
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  std::string host = this_host();
  prompt_request request{};
  request.owner_pid = static_cast<int>(child);
  request.owner_uid = static_cast<int>(getuid());
  request.owner_host = host.data();
  EXPECT_EQ(title_of(request),
            std::string("[").append(std::to_string(child)) + "]@" + host + " (title-zombie)");
  waitpid(child, nullptr, 0);

  // Reaped, the process files are gone: only the process id and host stay.
  // Not "[" + std::string&&: gcc 12 warns there of an overlap that cannot happen (-Wrestrict).
  EXPECT_EQ(title_of(request), std::string("[").append(std::to_string(child)) + "]@" + host);
}

}  // namespace
}  // namespace dialog_test
