// The touch file after a dialog: always a later second, never created.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "emacs/touch_file.h"
#include "test_support.h"

namespace emacs_test {
namespace {

std::time_t mtime_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_mtime;
}

TEST(touch_file, moves_past_the_second_it_shows) {
  temp_dir dir;
  const std::string path = dir.path() + "/touch";
  ASSERT_EQ(close(creat(path.c_str(), 0600)), 0);
  struct time_case {
    const char* name;
    bool now;  // set to the current second, else to a second long ago
  };
  for (const time_case c : {time_case{"current second", true}, time_case{"long ago", false}}) {
    SCOPED_TRACE(c.name);
    if (c.now) {
      ASSERT_EQ(utime(path.c_str(), nullptr), 0);
    } else {
      const utimbuf old_times{1000000000, 1000000000};
      ASSERT_EQ(utime(path.c_str(), &old_times), 0);
    }
    const std::time_t before = mtime_of(path);
    emacs_bump_touch_file(path.c_str());
    EXPECT_GT(mtime_of(path), before);
  }
}

TEST(touch_file, is_never_created) {
  temp_dir dir;
  const std::string path = dir.path() + "/absent";
  emacs_bump_touch_file(path.c_str());
  struct stat status {};
  EXPECT_NE(stat(path.c_str(), &status), 0);
  emacs_bump_touch_file("");
  emacs_bump_touch_file(nullptr);
}

}  // namespace
}  // namespace emacs_test
