// The failure record as a file: where it goes, its modes, its bound, what it
// refuses, and that its lines hold the fields the Emacs side reads.
#include "dialog/failure_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// A last line without its LF is returned too, and a missing file gives no lines at all.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The text of a regular file; "" for anything else or nothing.
std::string file_text(const std::string& path) {
  struct stat status {};
  // lstat looks at the name itself, so a link is not followed. The check also comes before the
  // open, because opening a FIFO that has no writer would block the test.
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An empty field between two tabs is kept, but an empty one after the last tab is lost. A count of
// 5 therefore also shows that the last field holds text.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

class FailureRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the path is set; the folder is not made, so the first entry has to create it along with
    // the record's own folder.
    state = dir.path() + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    // A made-up value that can be recognised again as the fifth field of each line.
    setenv("TMPDIR", "/tmp/elsewhere", 1);
    record_dir = state + "/veilgate-emacs";
    record = record_dir + "/failures";
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    // The environment belongs to the whole process, so tests that run later would otherwise
    // inherit the made-up folder.
    setenv("TMPDIR", temp_base().c_str(), 1);
  }
  temp_dir dir;
  std::string state, record_dir, record;
};

TEST_F(FailureRecord, LinesModesAndPlace) {
  ASSERT_EQ(failure_record_add("Unlock the key", "Emacs is not listening\tat all",
                               "/tmp/elsewhere/emacs0/veilgate"),
            0u);
  // A null title and an empty socket path must both become "-", so that the line keeps its five
  // fields.
  ASSERT_EQ(failure_record_add(nullptr, "second", ""), 0u);
  struct stat status {};
  ASSERT_EQ(stat(record_dir.c_str(), &status), 0);
  // The mask 07777 takes in the set-id and sticky bits as well, so none of these may be set
  // either.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(record.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(state.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u) << "a state home it made is the user's alone";

  const auto lines = read_lines(record);
  ASSERT_EQ(lines.size(), 2u);
  const auto first = fields(lines[0]);
  ASSERT_EQ(first.size(), 5u) << lines[0];
  // The length is 10 for the date, 1 for the T, 8 for the time and 5 for the offset: 24.
  EXPECT_EQ(first[0].size(), 24u) << first[0];  // 2026-11-01T12:03:04+0100
  EXPECT_EQ(first[0][10], 'T');
  EXPECT_EQ(first[1], "Unlock the key");
  EXPECT_EQ(first[2], "Emacs is not listening at all") << "a tab would start a field";
  EXPECT_EQ(first[3], "/tmp/elsewhere/emacs0/veilgate");
  EXPECT_EQ(first[4], "/tmp/elsewhere");
  const auto second = fields(lines[1]);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_EQ(second[1], "-");
  EXPECT_EQ(second[3], "-");

  // Nothing else is left in the directory: the temporary file was renamed.
  struct stat temp {};
  EXPECT_NE(stat((record_dir + "/.failures." + std::to_string(getpid())).c_str(), &temp), 0);
}

TEST_F(FailureRecord, KeepsOnlyTheLastEntries) {
  // Entries are numbered from 0 to the bound plus 14. The oldest 15, "reason 0" to "reason 14",
  // must fall out, which leaves "reason 15" in front.
  for (int i = 0; i < FAILURE_RECORD_MAX + 15; ++i) {
    ASSERT_EQ(failure_record_add("t", ("reason " + std::to_string(i)).c_str(), "s"), 0u);
  }
  const auto lines = read_lines(record);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FAILURE_RECORD_MAX));
  EXPECT_EQ(fields(lines.front())[2], "reason 15");
  EXPECT_EQ(fields(lines.back())[2], "reason " + std::to_string(FAILURE_RECORD_MAX + 14));

  // A file grown by someone else is cut back to the bound as well, from its
  // end; a last line without its LF stays a line of its own.
  {
    // The block around this stream closes it, and so flushes it, before the next entry is added.
    std::ofstream out(record, std::ios::app);
    for (int i = 0; i < 200; ++i) out << "old\tline\t" << i << "\t-\t-\n";
    out << "unterminated";
  }
  ASSERT_EQ(failure_record_add("t", "newest", "s"), 0u);
  const auto after = read_lines(record);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(FAILURE_RECORD_MAX));
  // Without an LF put in between, "unterminated" and the new entry would run together into one
  // line.
  EXPECT_EQ(after[after.size() - 2], "unterminated");
  EXPECT_EQ(fields(after.back())[2], "newest");
}

TEST_F(FailureRecord, TakesTheHomeWhenTheStateHomeIsNotAbsolute) {
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  const std::string saved_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  // "~/state" too: nothing expands the tilde, and Emacs reads it the same way.
  for (const char* state_home : {"relative/state", "", "~/state"}) {
    SCOPED_TRACE(state_home);
    setenv("XDG_STATE_HOME", state_home, 1);
    EXPECT_EQ(failure_record_add("t", state_home, "s"), 0u);
  }
  setenv("HOME", saved_home.c_str(), 1);
  // All three values must lead to this one file, with one line added for each.
  EXPECT_EQ(read_lines(dir.path() + "/.local/state/veilgate-emacs/failures").size(), 3u);
}

TEST_F(FailureRecord, RefusesWhatIsNotTheUsersOwn) {
  struct refusal {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and get their paths as arguments:
    // the record's folder, the record, and a place outside for links to point to.
    void (*prepare)(const std::string& record_dir, const std::string& record,
                    const std::string& elsewhere);
    bool needs_root;
  };
  const refusal rows[] = {
      {"the directory is a symbolic link",
       [](const std::string& d, const std::string&, const std::string& e) {
         ASSERT_EQ(mkdir(e.c_str(), 0700), 0);
         ASSERT_EQ(symlink(e.c_str(), d.c_str()), 0);
       },
       false},
      {"the file is a symbolic link",
       [](const std::string& d, const std::string& r, const std::string& e) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         // Creates the target, so that the link leads to a real file that a careless write would
         // change.
         std::ofstream(e) << "";
         ASSERT_EQ(symlink(e.c_str(), r.c_str()), 0);
       },
       false},
      {"group and others may enter the directory",
       [](const std::string& d, const std::string&, const std::string&) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         // The umask can take bits away from the mode given to mkdir; chmod sets exactly 0755.
         ASSERT_EQ(chmod(d.c_str(), 0755), 0);
       },
       false},
      {"the directory belongs to another user",
       [](const std::string& d, const std::string&, const std::string&) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         // The row runs only as root, so any user id other than 0 makes the folder someone else's.
         ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
       },
       true},
      {"the file belongs to another user",
       [](const std::string& d, const std::string& r, const std::string&) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         std::ofstream(r) << "";
         ASSERT_EQ(chown(r.c_str(), 65534, 65534), 0);
       },
       true},
      {"the file is no regular file",
       [](const std::string& d, const std::string& r, const std::string&) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(mkfifo(r.c_str(), 0600), 0);
       },
       false},
  };
  for (const refusal& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && geteuid() != 0) continue;  // only root can give a file away
    // A new folder for each row, so that what one row prepared cannot cause the refusal in the
    // next.
    temp_dir here;
    const std::string state_home = here.path() + "/state";
    // Made beforehand with mode 0700, so that the prepare functions can create the record's folder
    // in it and the refusal comes from what they set up.
    ASSERT_EQ(mkdir(state_home.c_str(), 0700), 0);
    setenv("XDG_STATE_HOME", state_home.c_str(), 1);
    const std::string d = state_home + "/veilgate-emacs";
    const std::string r = d + "/failures";
    const std::string elsewhere = here.path() + "/elsewhere";
    row.prepare(d, r, elsewhere);
    testing::internal::CaptureStderr();
    EXPECT_NE(failure_record_add("t", "must not be written", "s"), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("failure record not written: "), std::string::npos) << said;
    // Nothing went where a link points, nor into the refused place.
    for (const std::string& path : {elsewhere, elsewhere + "/failures", r}) {
      // Where the folder is a link, a stray write would land in elsewhere/failures; where the file
      // is a link, in elsewhere itself. A path that is absent or no regular file reads as "" and
      // passes.
      EXPECT_EQ(file_text(path).find("must not be written"), std::string::npos) << path;
    }
  }
}

// No state home can be made (a read-only or missing place): nothing is
// written and nothing is said, on every failure.
TEST_F(FailureRecord, NoPlaceForStateIsQuiet) {
  setenv("XDG_STATE_HOME", "/nonexistent/veilgate-test-state", 1);
  testing::internal::CaptureStderr();
  EXPECT_NE(failure_record_add("t", "r", "s"), 0u);
  // Unlike the refusals above, which must print a reason, this failure shows only in the return
  // value.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
