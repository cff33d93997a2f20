// Deadlines and the wait on a descriptor, against real pipes. Faults of the
// wait injected through the seam are in tests/emacs/reply_test.cc, where
// the reply reader meets them.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "sys/deadline.h"
#include "sys/syscalls.h"

namespace {

TEST(Deadline, LimitsAndWhatIsLeft) {
  const sys_deadline none = sys_deadline::after_seconds(-1);
  EXPECT_EQ(none.remaining_ms(), -1);
  EXPECT_FALSE(none.expired());

  const sys_deadline now = sys_deadline::after_seconds(0);
  EXPECT_EQ(now.remaining_ms(), 0);
  EXPECT_TRUE(now.expired());

  const sys_deadline later = sys_deadline::after_seconds(60);
  EXPECT_GT(later.remaining_ms(), 59000);
  EXPECT_LE(later.remaining_ms(), 60000);
  EXPECT_FALSE(later.expired());

  // Far time-outs are held to what poll() takes.
  EXPECT_GT(sys_deadline::after_seconds(2000000000).remaining_ms(), 0);
}

struct pipe_pair {
  int fds[2] = {-1, -1};
  pipe_pair() { EXPECT_EQ(pipe(fds), 0); }
  ~pipe_pair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
};

// Waiting to read, without a watched descriptor.
sys_event wait_readable(int fd, const sys_deadline& deadline) {
  return sys_wait_for(fd, POLLIN, deadline, nullptr);
}

TEST(WaitReadable, ReadableTimedOutAndEnded) {
  pipe_pair p;
  EXPECT_EQ(wait_readable(p.fds[0], sys_deadline::after_seconds(0)), sys_event::timed_out);
  EXPECT_EQ(wait_readable(p.fds[0], sys_deadline::after_milliseconds(20)), sys_event::timed_out);
  ASSERT_EQ(write(p.fds[1], "x", 1), 1);
  EXPECT_EQ(wait_readable(p.fds[0], sys_deadline::after_seconds(-1)), sys_event::ready);
  char byte = 0;
  ASSERT_EQ(read(p.fds[0], &byte, 1), 1);
  // The writer's end makes the reader readable: the read then sees the end.
  close(p.fds[1]);
  p.fds[1] = -1;
  EXPECT_EQ(wait_readable(p.fds[0], sys_deadline::after_seconds(5)), sys_event::ready);
}

TEST(WaitReadable, ClosedDescriptorFails) {
  pipe_pair p;
  const int fd = p.fds[0];
  close(fd);
  p.fds[0] = -1;
  errno = 0;
  EXPECT_EQ(wait_readable(fd, sys_deadline::after_seconds(5)), sys_event::failed);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
