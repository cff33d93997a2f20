// Who the failure record names as the one that asked: the caller's title,
// else the owner's command name, else the command name of the process that
// started this one; never a command line.
#include "dialog/failure_note.h"

#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dialog/reason.h"
#include "temp_dir.h"

namespace {

// The record grows at its end, so the last line belongs to the newest failure. The title is its
// second tab-separated field, after the time. A missing or empty record gives "", which matches no
// expected name.
std::string last_title(const std::string& record) {
  std::ifstream in(record);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  std::stringstream fields(last);
  std::string time, title;
  std::getline(fields, time, '\t');
  std::getline(fields, title, '\t');
  return title;
}

// The kernel keeps the bare command name in comm, apart from the arguments. A process that is gone
// gives "".
std::string comm_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class FailureNote : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
    record = dir.path() + "/veilgate-emacs/failures";
    uname(&names);
    // A process of a name of its own, whose command line carries more.
    owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      execlp("sleep", "sleep", "30", "--command-line-words", static_cast<char*>(nullptr));
      // Reached only when the exec fails; _exit ends the child without running the test program's
      // own exit handlers in it.
      _exit(127);
    }
    // Until the exec happens, the child still carries the name of the test program. The loop polls
    // for up to 200 times 10 ms, about 2 s, so that no row reads the name too early.
    for (int i = 0; i < 200 && comm_of(owner) != "sleep"; ++i) usleep(10000);
    ASSERT_EQ(comm_of(owner), "sleep");
  }
  void TearDown() override {
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    unsetenv("XDG_STATE_HOME");
  }
  temp_dir dir;
  std::string record;
  struct utsname names {};
  pid_t owner = -1;
};

TEST_F(FailureNote, NamesWhoAskedNeverACommandLine) {
  char title[] = "Unlock the work key";
  char here[sizeof names.nodename];
  std::snprintf(here, sizeof here, "%s", names.nodename);
  char elsewhere[] = "another-host.example";
  const struct {
    const char* name;
    char* title;
    std::int32_t owner_pid;
    char* owner_host;
    std::string expected;
  } rows[] = {
      {"the caller's title", title, owner, here, "Unlock the work key"},
      {"the owner's command name", nullptr, owner, here, "sleep"},
      {"an owner on another host: who started us", nullptr, owner, elsewhere, comm_of(getppid())},
      {"no owner: who started us", nullptr, 0, nullptr, comm_of(getppid())},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    prompt_request request{};
    request.title = row.title;
    request.owner_pid = row.owner_pid;
    request.owner_uid = -1;
    request.owner_host = row.owner_host;
    request.frontend_error = make_error(ERR_TIMEOUT);
    reason_forget();
    failure_note_dialog(&request);
    // The rows share one record, so each call's own line must be picked out as the last.
    const std::string got = last_title(record);
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(got.find("command-line-words"), std::string::npos);
    // "-" is what the record holds where no title was given; here a name must have been found.
    EXPECT_NE(got, "-");
  }
}

}  // namespace
