/*
 * Checks that both ways of wiping zero exactly the range they are given and leave the bytes around
 * it alone.
 */
#include "secmem/wipe.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Wipe, FourPassesEndInZeros) {
  unsigned char buffer[64];
  std::memset(buffer, 0x42, sizeof buffer);
  // Covers bytes 8 to 55.
  wipe_four_passes(buffer + 8, 48);
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buffer[i], (i < 8 || i >= 56) ? 0x42 : 0);
  }
}

TEST(Wipe, GuardWipesOnScopeExit) {
  char outer[32];
  std::memset(outer, 'x', sizeof outer);
  { wipe_guard guard(outer, 16); }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(outer[i], i < 16 ? 0 : 'x') << i;
}

}  // namespace
