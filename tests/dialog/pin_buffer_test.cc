/*
 * Checks how a request's buffer is reserved, grown, wiped and released in the secure pool. Pointer
 * and length change together: both set, or null and 0. Each test starts with a new pool and an
 * empty request, and the fixture's release at the end needs the pair to be consistent again.
 */
#include "dialog/pin_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "secmem/pool_state.h"
#include "secmem/secure_pool.h"

namespace {

class PinBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    secure_pool_release();
    secure_pool_init(1);
  }
  void TearDown() override { pin_buffer_release(&request.pin, &request.pin_len); }
  prompt_request request{};
};

TEST_F(PinBuffer, SmallRequestsGiveTheMinimum) {
  for (std::int32_t wanted : {-5, 0, 1, 2048}) {
    SCOPED_TRACE(wanted);
    // Each size must start without a buffer, or the 2048 bytes of the round before would already
    // satisfy it. The first round releases an empty request, which is allowed.
    pin_buffer_release(&request.pin, &request.pin_len);
    pin_buffer_reserve(&request, wanted);
    ASSERT_NE(request.pin, nullptr);
    EXPECT_EQ(request.pin_len, 2048);
  }
}

TEST_F(PinBuffer, GrowsExactlyAndKeepsBytes) {
  pin_buffer_reserve(&request, 0);
  // Seven bytes include the terminator, which the string comparison after the move relies on.
  std::memcpy(request.pin, "secret", 7);
  char* before = request.pin;
  pin_buffer_reserve(&request, 100);
  EXPECT_EQ(request.pin, before);
  EXPECT_EQ(request.pin_len, 2048);

  pin_buffer_reserve(&request, 3000);
  EXPECT_EQ(request.pin_len, 3000);
  EXPECT_STREQ(request.pin, "secret");
  // The old block was overwritten when it moved.
  EXPECT_EQ(std::memcmp(before + 4, "\0\0\0", 3), 0);
  // The first four bytes need not be zero after the release, they only must no longer spell the
  // text.
  EXPECT_NE(std::memcmp(before, "secret", 6), 0);
}

TEST_F(PinBuffer, FailedGrowthReleasesTheOldBuffer) {
  pin_buffer_reserve(&request, 0);
  std::memcpy(request.pin, "secret", 7);
  char* before = request.pin;
  pin_buffer_reserve(&request, 20000);  // more than the pool holds
  EXPECT_EQ(request.pin, nullptr);
  EXPECT_EQ(request.pin_len, 0);
  EXPECT_NE(std::memcmp(before, "secret", 6), 0);
}

TEST_F(PinBuffer, ReleaseTwiceIsHarmless) {
  pin_buffer_reserve(&request, 0);
  pin_buffer_release(&request.pin, &request.pin_len);
  pin_buffer_release(&request.pin, &request.pin_len);
  EXPECT_EQ(request.pin, nullptr);
  EXPECT_EQ(request.pin_len, 0);
}

TEST_F(PinBuffer, BrokenInvariantEndsTheProgram) {
  // A length without a pointer. The death checks run in a child process, so the request here keeps
  // the values set by hand.
  request.pin_len = 5;
  EXPECT_DEATH(pin_buffer_reserve(&request, 0), "pin->pin");
  request.pin_len = 0;
  // Any non-null address will do: the check must end the program before the pointer is used.
  request.pin = reinterpret_cast<char*>(&request);
  EXPECT_DEATH(pin_buffer_reserve(&request, 0), "!pin->pin");
  EXPECT_DEATH(pin_buffer_release(&request.pin, &request.pin_len), "pin->pin_len > 0");
  request.pin = nullptr;
  request.pin_len = 3;
  EXPECT_DEATH(pin_buffer_release(&request.pin, &request.pin_len), "pin->pin_len == 0");
  // Makes the pair consistent again, since TearDown's release would otherwise fail the same check.
  request.pin_len = 0;
}

}  // namespace
