// Where the program looks for Emacs when TMPDIR is unset, empty or too long.
// Unset means /tmp, so that case runs in a private mount namespace in which
// the test's own directory is mounted on /tmp; no real user's socket is
// ever touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "reliability_fixture.h"

namespace {

using Tmpdir = reliability_session;

// The program inside a mount namespace whose /tmp is `tmpdir`. It runs from
// a copy inside `tmpdir`, since the build tree itself may lie under /tmp and
// be hidden by the mount.
std::unique_ptr<child_process> launch_with_private_tmp(const std::string& tmpdir,
                                                       const child_process::env_changes& env) {
  std::filesystem::copy_file(program_path(), tmpdir + "/program",
                             std::filesystem::copy_options::overwrite_existing);
  return std::make_unique<child_process>(
      std::vector<std::string>{"unshare", "--mount", "sh", "-c",
                               "mount --bind \"$1\" /tmp && exec /tmp/program", "sh", tmpdir},
      env);
}

bool private_tmp_available() {
  child_process probe({"unshare", "--mount", "sh", "-c", "mount --bind / /tmp"});
  return probe.wait_exit() == 0;
}

TEST_F(Tmpdir, UnsetMeansTmp) {
  if (!private_tmp_available()) GTEST_SKIP() << "no private mount namespace here";
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  program = launch_with_private_tmp(tmp.path(), {{"TMPDIR", std::nullopt}});
  EXPECT_EQ(program->read_line(), "OK veilgate-emacs ready") << program->stderr_text();
  emacs->script("GETPIN", {"D Pw-Via-Tmp", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-Via-Tmp", "OK"}));
  EXPECT_EQ(emacs->connections(), 1);
}

// Empty is a value: the socket is looked for at "/emacs<uid>/veilgate",
// not in /tmp, even though an Emacs listens there.
TEST_F(Tmpdir, EmptyIsNotTmp) {
  if (!private_tmp_available()) GTEST_SKIP() << "no private mount namespace here";
  struct stat ignored;
  const std::string root_dir = "/emacs" + std::to_string(getuid());
  if (stat(root_dir.c_str(), &ignored) == 0) GTEST_SKIP() << root_dir << " exists here";
  emacs = std::make_unique<stand_in_emacs>(tmp.path());
  program = launch_with_private_tmp(tmp.path(), {{"TMPDIR", ""}});
  EXPECT_EQ(program->wait_exit(), 1);
  EXPECT_EQ(program->stderr_text(),
            "stat: No such file or directory\n" + socket_advice(root_dir + "/veilgate"));
  EXPECT_EQ(emacs->connections(), 0);
}

TEST_F(Tmpdir, LengthOfThePath) {
  const std::string tail = "/emacs" + std::to_string(getuid()) + "/veilgate";
  struct row {
    size_t path_length;  // of the whole socket path
    bool served;
  };
  for (const row& r : {row{107, true}, row{108, false}, row{4096, false}, row{1 << 17, false}}) {
    SCOPED_TRACE(r.path_length);
    const size_t pad = r.path_length - tail.size() - tmp.path().size() - 1;
    const std::string tmpdir = tmp.path() + "/" + std::string(pad, 'd');
    if (r.served) {
      ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
      emacs = std::make_unique<stand_in_emacs>(tmpdir);
      ASSERT_EQ(emacs->socket_path().size(), r.path_length);
    }
    launch({}, {{"TMPDIR", tmpdir}});
    if (r.served) {
      EXPECT_EQ(program->read_line(), "OK veilgate-emacs ready");
      EXPECT_EQ(request("CONFIRM"), lines{"OK"});
      program->close_stdin();
      EXPECT_EQ(program->wait_exit(), 0);
    } else {
      EXPECT_EQ(program->wait_exit(), 1);
      EXPECT_EQ(program->stderr_text(),
                "socket name is too long\n" + socket_advice(tmpdir + tail, true));
    }
    emacs.reset();
  }
}

}  // namespace
