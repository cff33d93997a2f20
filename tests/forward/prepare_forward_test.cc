// The preparing mode as ssh users run it on the remote host: the real
// program with --prepare-forward in a temporary TMPDIR, with each thing an
// earlier forward or another user may have left at the socket path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

// Owner for things that must belong to somebody else. It has to differ from the user running the
// tests, and it is used just in rows marked needs_root, since chown to it needs root.
constexpr uid_t OTHER_UID = 65534;

struct outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end: standard output is read line by line until no line comes, then the
// exit status is awaited, then standard error is collected. The limit of 10000 applies to each
// wait separately, not to the whole run. Every line gets its line feed back, so expected output
// must end in one.
outcome prepare(const std::string& tmpdir, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {program_path(), "--prepare-forward"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  child_process program(argv, {{"TMPDIR", tmpdir}});
  outcome result;
  for (auto line = program.read_line(10000); line; line = program.read_line(10000)) {
    result.out += *line + "\n";
  }
  result.status = program.wait_exit(10000);
  result.err = program.stderr_text();
  return result;
}

// A socket bound at `path`; listening when `listen_too`, else closed at
// once, so that the file stays with nobody behind it.
int bound_socket(const std::string& path, bool listen_too) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listen_too) {
    listen(fd, 1);
    return fd;
  }
  close(fd);
  // Zero says that the socket file was made; it is not a descriptor, and the caller has nothing to
  // close. Closing a bound socket does not remove its file.
  return 0;
}

bool is_socket(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link to a socket does not count as one. A missing
  // path gives false.
  return lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// The paths the mode works on, for one TMPDIR.
struct place {
  std::string tmpdir;
  // With tmpdir "/tmp/x" and user id 1000, dir() is "/tmp/x/emacs1000" and path() is
  // "/tmp/x/emacs1000/veilgate".
  std::string dir() const { return tmpdir + "/emacs" + std::to_string(getuid()); }
  std::string path() const { return dir() + "/veilgate"; }
};

// The complete expected standard error, compared for equality, so any extra message from the
// program fails the test too.
std::string refusal(const std::string& where, const std::string& reason) {
  return "veilgate-emacs: cannot prepare the forward " + where + ": " + reason + "\n";
}

std::string dir_refusal(const place& p, const std::string& reason) {
  return refusal("in " + p.dir(), reason);
}

// Each row sets up what lies at the path, then says what the mode prints
// and whether a socket is there afterwards.
TEST(PrepareForward, WhatLiesAtThePath) {
  struct row {
    const char* name;
    bool needs_root;  // only root can give files away
    std::function<void(const place&)> arrange;
    int status;
    // A function rather than a string, because the message contains paths that exist only once the
    // row's own temporary directory has been made.
    std::function<std::string(const place&)> err;
    bool socket_after;
  };
  const auto no_message = [](const place&) { return std::string(); };
  const std::string other = std::to_string(OTHER_UID);
  const row rows[] = {
      {"missing directory: made with mode 0700", false, [](const place&) {}, 0, no_message, false},
      {"our directory, mode 0700, empty", false,
       [](const place& p) { mkdir(p.dir().c_str(), 0700); }, 0, no_message, false},
      {"mode 0755", false,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         // The mode given to mkdir is reduced by the umask; chmod is not, so the message can be
         // expected to say exactly 0755.
         chmod(p.dir().c_str(), 0755);
       },
       1,
       [](const place& p) {
         return dir_refusal(p, "its mode 0755 lets group or others in; make it 0700");
       },
       false},
      {"mode 0740: the group may read it", false,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         chmod(p.dir().c_str(), 0740);
       },
       1,
       [](const place& p) {
         return dir_refusal(p, "its mode 0740 lets group or others in; make it 0700");
       },
       false},
      {"a symbolic link to a good directory", false,
       [](const place& p) {
         mkdir((p.tmpdir + "/elsewhere").c_str(), 0700);
         // The relative target is resolved from the directory holding the link, so it reaches the
         // 0700 directory made above, and being a link is all that can be wrong. A failed ASSERT
         // leaves just this lambda; the row still runs, with the failure recorded.
         ASSERT_EQ(symlink("elsewhere", p.dir().c_str()), 0);
       },
       1, [](const place& p) { return dir_refusal(p, "it is a symbolic link"); }, false},
      {"a plain file", false, [](const place& p) { close(creat(p.dir().c_str(), 0600)); }, 1,
       [](const place& p) { return dir_refusal(p, "it is not a directory"); }, false},
      {"another owner", true,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         ASSERT_EQ(chown(p.dir().c_str(), OTHER_UID, OTHER_UID), 0);
       },
       1,
       [&](const place& p) {
         return dir_refusal(p, "it is owned by user id " + other + ", not by you");
       },
       false},
      {"a stale socket: removed", false,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         bound_socket(p.path(), false);
       },
       0,
       [](const place& p) {
         // Removing a stale socket is a success with a notice: the status is 0 and the path is
         // still printed on standard output.
         return "veilgate-emacs: removed the stale socket " + p.path() +
                ", left by a forward that ended\n";
       },
       false},
      {"another user's stale socket: kept", true,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         bound_socket(p.path(), false);
         // The directory stays ours with mode 0700, so its own checks pass and the refusal comes
         // from the owner of the socket, hence "at" the path and not "in" the directory.
         ASSERT_EQ(chown(p.path().c_str(), OTHER_UID, OTHER_UID), 0);
       },
       1,
       [&](const place& p) {
         return refusal("at " + p.path(),
                        "the socket is owned by user id " + other + ", not by you");
       },
       true},
      {"a file that is not a socket", false,
       [](const place& p) {
         mkdir(p.dir().c_str(), 0700);
         close(creat(p.path().c_str(), 0600));
       },
       1, [](const place& p) { return refusal("at " + p.path(), "it exists and is not a socket"); },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Without root these rows are passed over silently; the test is not reported as skipped.
    if (r.needs_root && geteuid() != 0) continue;
    temp_dir tmp;
    const place p{tmp.path()};
    r.arrange(p);
    const outcome got = prepare(p.tmpdir);
    EXPECT_EQ(got.status, r.status);
    // On success the socket path is printed even though no socket lies there afterwards; on
    // refusal standard output stays empty.
    EXPECT_EQ(got.out, r.status == 0 ? p.path() + "\n" : "");
    EXPECT_EQ(got.err, r.err(p));
    EXPECT_EQ(is_socket(p.path()), r.socket_after);
    if (r.status == 0) {
      struct stat status {};
      ASSERT_EQ(lstat(p.dir().c_str(), &status), 0);
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      // The mask keeps the set-user-id, set-group-id and sticky bits as well, so the mode must be
      // 0700 with none of them set.
      EXPECT_EQ(status.st_mode & 07777, 0700u);
      EXPECT_EQ(status.st_uid, geteuid());
    }
  }
}

// A live listener is not taken over: the mode names the process that
// listens, and the socket stays.
TEST(PrepareForward, LiveListenerIsNamedAndKept) {
  temp_dir tmp;
  const place p{tmp.path()};
  ASSERT_EQ(mkdir(p.dir().c_str(), 0700), 0);
  const int fd = bound_socket(p.path(), true);
  ASSERT_GE(fd, 0);
  const outcome got = prepare(tmp.path());
  // The listener had to stay open while the program ran. Closing it now leaves the file in place,
  // so the socket check at the end still holds.
  close(fd);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  // The listener belongs to this test process, hence getpid(). Linux keeps at most 15 characters
  // of a process name, which is the length of "veilgate_forwar", so renaming the test binary can
  // change this text.
  EXPECT_EQ(got.err, "veilgate-emacs: cannot prepare the forward at " + p.path() + ": process " +
                         std::to_string(getpid()) + " (veilgate_forwar) of user id " +
                         std::to_string(geteuid()) +
                         " listens on it: a forward to it is in place already, or an Emacs on "
                         "this host listens there\n");
  EXPECT_TRUE(is_socket(p.path()));
}

TEST(PrepareForward, NoMissingParentAndNoExtraArguments) {
  temp_dir tmp;
  const place p{tmp.path()};
  // Only the last directory may be created; a TMPDIR that does not exist is reported with the
  // system's own error text.
  const outcome missing = prepare(tmp.path() + "/nowhere");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, refusal("in " + tmp.path() + "/nowhere/emacs" + std::to_string(getuid()),
                                 "No such file or directory"));

  const outcome extra = prepare(tmp.path(), {"--debug"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err, "veilgate-emacs: --prepare-forward takes no other arguments\n");
  struct stat status {};
  // This TMPDIR is usable, so the missing directory shows that the arguments are refused before
  // any work is done.
  EXPECT_NE(lstat(p.dir().c_str(), &status), 0) << "nothing is made after a refusal";
}

}  // namespace
