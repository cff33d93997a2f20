// Reasons: stderr keeps every line as it was printed; the caller gets each
// as "veilgate-emacs: ..." in one line, in order, kept until a sink is set.
#include "dialog/reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialog/program_name.h"

namespace {

// What the sink received, oldest first. It is global because the sink is a plain function that
// gets only the text.
std::vector<std::string> sunk;

void sink(const char* text) {
  sunk.push_back(text);
}

class Reasons : public ::testing::Test {
 protected:
  void SetUp() override {
    std::strcpy(program_name, "veilgate-emacs");
    sunk.clear();
    reason_set_sink(sink);  // takes whatever an earlier test left
    // Setting the sink delivered the waiting lines at once; they are dropped here so that they
    // don't count in the next test.
    sunk.clear();
    reason_set_sink(nullptr);
    reason_forget();
  }
};

TEST_F(Reasons, OneLineEachWayWithTheNameOnce) {
  struct row {
    std::string told;
    std::string comment;
  };
  // The name is added unless the text already starts with it and its colon: "veilgate-emacsen:"
  // only shares the beginning, so it gets the prefix. A newline inside becomes a space, the last
  // one is dropped.
  const row rows[] = {
      {"veilgate-emacs: Emacs at /x sent no greeting within 5 seconds\n",
       "veilgate-emacs: Emacs at /x sent no greeting within 5 seconds"},
      {"stat: No such file or directory\n", "veilgate-emacs: stat: No such file or directory"},
      {"invalid response: two\nlines\n", "veilgate-emacs: invalid response: two lines"},
      {"veilgate-emacsen: not the name\n", "veilgate-emacs: veilgate-emacsen: not the name"},
  };
  reason_set_sink(sink);
  for (const row& r : rows) {
    SCOPED_TRACE(r.told);
    testing::internal::CaptureStderr();
    reason_tell("%s", r.told.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.told);
    ASSERT_FALSE(sunk.empty());
    EXPECT_EQ(sunk.back(), r.comment);
  }
  // The last reason is kept without the added name, unlike the line the sink got.
  EXPECT_STREQ(reason_last(), "veilgate-emacsen: not the name");
  reason_forget();
  EXPECT_STREQ(reason_last(), "");
  reason_set_sink(nullptr);
}

TEST_F(Reasons, KeptUntilASinkOrTheExit) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < REASON_WAITING_MAX + 2; ++i) reason_tell("line %d\n", i);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sunk.empty());
  reason_set_sink(sink);
  // The oldest are dropped; the rest come in order.
  ASSERT_EQ(sunk.size(), static_cast<std::size_t>(REASON_WAITING_MAX));
  EXPECT_EQ(sunk.front(), "veilgate-emacs: line 2");
  EXPECT_EQ(sunk.back(), "veilgate-emacs: line " + std::to_string(REASON_WAITING_MAX + 1));
  reason_set_sink(nullptr);

  // Before an exit without a caller served: straight to the descriptor.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  testing::internal::CaptureStderr();
  reason_tell("veilgate-emacs: cannot use the Emacs socket /s\n");
  // The text after "connect: " depends on errno, so the comparison below covers only the beginning
  // of what was sent.
  reason_tell_errno("connect");
  (void)testing::internal::GetCapturedStderr();
  reason_send_waiting(fds[1]);
  // With the write end closed, the read below returns even if nothing was sent, instead of waiting
  // forever.
  close(fds[1]);
  // Zeroed, and read with one byte to spare, so that the text is always terminated.
  char got[512] = {};
  const ssize_t n = read(fds[0], got, sizeof got - 1);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got).rfind(
                "# veilgate-emacs: cannot use the Emacs socket /s\n# veilgate-emacs: connect: ", 0),
            0u)
      << got;
  // Sent once only.
  sunk.clear();
  // A new sink gets whatever still waits, so an empty list shows that sending to the descriptor
  // also emptied the queue.
  reason_set_sink(sink);
  EXPECT_TRUE(sunk.empty());
  reason_set_sink(nullptr);
}

TEST_F(Reasons, LongLinesWholeOnStderrCutForTheCaller) {
  const std::string path(3000, 'p');
  reason_set_sink(sink);
  testing::internal::CaptureStderr();
  reason_tell("veilgate-emacs: cannot use %s\n", path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "veilgate-emacs: cannot use " + path + "\n");
  ASSERT_EQ(sunk.size(), 1u);
  // The limit is the sum of both sizes because the name stands before the shortened text.
  EXPECT_LT(sunk[0].size(), REASON_TEXT_MAX + PROGRAM_NAME_MAX);
  EXPECT_EQ(sunk[0].find('\n'), std::string::npos);
  reason_set_sink(nullptr);
}

TEST_F(Reasons, TheSocketTriedOutlivesTheReasons) {
  reason_note_socket("/tmp/emacs0/veilgate");
  // Forgetting clears the last reason but must leave the socket path, which is kept separately.
  reason_forget();
  EXPECT_STREQ(reason_socket(), "/tmp/emacs0/veilgate");
}

}  // namespace
