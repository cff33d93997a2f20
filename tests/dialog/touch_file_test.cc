// The touch file after a dialog: always a later time, a pause only where
// stamps are whole seconds, never created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/touch_file.h"
#include "sys/syscalls.h"
#include "sys_guard.h"
#include "temp_dir.h"

namespace dialog_test {
namespace {

timespec mtime_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mtim;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The pauses the bump asks for, through the seam; each is really slept.
std::vector<timespec> pauses;
int noting_nanosleep(const timespec* duration, timespec* left) {
  pauses.push_back(*duration);
  return sys_real.nanosleep(duration, left);
}

// A file system that keeps whole seconds: "now" loses its fraction.
int whole_second_utimensat(int dir_fd, const char* path, const timespec times[2], int flags) {
  if (times != nullptr) return sys_real.utimensat(dir_fd, path, times, flags);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec whole[2] = {{now.tv_sec, 0}, {now.tv_sec, 0}};
  return sys_real.utimensat(dir_fd, path, whole, flags);
}

// Stamps with fractions of a second (as here): the bump moves the time at
// once, also when the file shows the current second as a whole one.
TEST(touch_file, moves_at_once_where_stamps_are_fine) {
  temp_dir dir;
  const std::string path = dir.path() + "/touch";
  ASSERT_EQ(close(creat(path.c_str(), 0600)), 0);
  sys_guard guard;
  sys.nanosleep = noting_nanosleep;
  struct time_case {
    const char* name;
    bool now;  // set to the current whole second, else to a second long ago
  };
  for (const time_case c : {time_case{"current second", true}, time_case{"long ago", false}}) {
    SCOPED_TRACE(c.name);
    pauses.clear();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const timespec times[2] = {{c.now ? now.tv_sec : 1000000000, 0},
                               {c.now ? now.tv_sec : 1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const timespec before = mtime_of(path);
    bump_touch_file(path.c_str());
    EXPECT_TRUE(later(mtime_of(path), before));
    EXPECT_TRUE(pauses.empty());
  }
}

// Whole-second stamps, and the file shows the current second: only then
// does the bump wait, for the rest of that second, and set the time again.
TEST(touch_file, waits_for_the_next_second_where_stamps_are_whole) {
  temp_dir dir;
  const std::string path = dir.path() + "/touch";
  ASSERT_EQ(close(creat(path.c_str(), 0600)), 0);
  sys_guard guard;
  sys.nanosleep = noting_nanosleep;
  sys.utimensat = whole_second_utimensat;
  pauses.clear();
  ASSERT_EQ(sys.utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
  const timespec before = mtime_of(path);
  bump_touch_file(path.c_str());
  const timespec after = mtime_of(path);
  if (after.tv_sec == before.tv_sec + 1 && pauses.empty()) {
    GTEST_SKIP() << "the second turned between the two stamps";
  }
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].tv_sec, 0);
  EXPECT_GT(after.tv_sec, before.tv_sec);

  // A stamp long ago moves at once.
  pauses.clear();
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  bump_touch_file(path.c_str());
  EXPECT_GT(mtime_of(path).tv_sec, 1000000000);
  EXPECT_TRUE(pauses.empty());
}

TEST(touch_file, is_never_created) {
  temp_dir dir;
  const std::string path = dir.path() + "/absent";
  bump_touch_file(path.c_str());
  struct stat status {};
  EXPECT_NE(stat(path.c_str(), &status), 0);
  bump_touch_file("");
  bump_touch_file(nullptr);
}

}  // namespace
}  // namespace dialog_test
