// The running program is closed to the user's other processes: its memory
// cannot be read through /proc, and a crash leaves no core. Run as root,
// the program and the prying process both run as an unprivileged user, as
// root may read any process.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

constexpr uid_t UNPRIVILEGED = 65534;

// Takes the unprivileged user when running as root; the rest of the
// process's life is that user's.
void become_plain_user() {
  if (geteuid() != 0) return;
  if (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED) != 0 || setuid(UNPRIVILEGED) != 0) {
    _exit(120);
  }
}

// Whether the plain user can run the program where it was built: a build
// folder that only root may enter (a package build in a private temporary
// folder) keeps it out.
bool plain_user_reaches_program() {
  const pid_t pid = fork();
  if (pid == 0) {
    become_plain_user();
    _exit(access(program_path(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program, waiting for its caller's next line, as a plain user with
// core dumps allowed and its working folder `folder`. Its stdin is the
// write end kept in `*to_program`; its greeting is read and dropped.
pid_t start_program(const std::string& folder, int* to_program) {
  int input[2];
  int output[2];
  if (pipe(input) != 0 || pipe(output) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    become_plain_user();
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    (void)setrlimit(RLIMIT_CORE, &unlimited);
    if (chdir(folder.c_str()) != 0) _exit(121);
    dup2(input[0], 0);
    dup2(output[1], 1);
    close(input[1]);
    close(output[0]);
    const std::string tmpdir = "TMPDIR=" + folder;
    const std::string state = "XDG_STATE_HOME=" + folder + "/state";
    const std::string config = "XDG_CONFIG_HOME=" + folder + "/config";
    const char* env[] = {tmpdir.c_str(), state.c_str(), config.c_str(), "HOME=/nonexistent",
                         nullptr};
    execle(program_path(), program_path(), "--fallback", "terminal", nullptr, env);
    _exit(122);
  }
  close(input[0]);
  close(output[1]);
  *to_program = input[1];
  char greeting[256];
  const ssize_t got = read(output[0], greeting, sizeof greeting);
  close(output[0]);
  return got > 0 ? pid : -1;
}

// Whether a plain-user process could open `path` for reading: the status
// of a child that tries.
bool other_process_opens(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    become_plain_user();
    const int fd = open(path.c_str(), O_RDONLY);
    _exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Dumpable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plain_user_reaches_program()) {
      GTEST_SKIP() << "the unprivileged user cannot reach " << program_path();
    }
    // The plain user must enter the folder to start and to dump a core.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0777), 0);
    pid = start_program(tmp.path(), &to_program);
    ASSERT_GT(pid, 0) << "the program did not start and greet";
  }
  void TearDown() override {
    if (to_program >= 0) close(to_program);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  temp_dir tmp;
  pid_t pid = -1;
  int to_program = -1;
};

TEST_F(Dumpable, MemoryCannotBeReadByTheUsersOtherProcesses) {
  const std::string base = "/proc/" + std::to_string(pid) + "/";
  for (const char* file : {"mem", "maps", "environ"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(other_process_opens(base + file));
  }
  // The check itself can succeed: the same user opens its own files.
  EXPECT_TRUE(other_process_opens(base + "stat"));
}

// The signals whose default action dumps a core and that a sanitizer
// leaves to the kernel: an abort (a broken invariant) and a quit.
TEST_F(Dumpable, ACrashLeavesNoCore) {
  for (const int signal_number : {SIGABRT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    if (pid <= 0) pid = start_program(tmp.path(), &to_program);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal_number), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    close(to_program);
    to_program = -1;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_FALSE(WCOREDUMP(status));
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
    }
  }
}

}  // namespace
