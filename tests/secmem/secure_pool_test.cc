/*
 * Drives the secure pool through its allocation calls and checks the results against the shared
 * secure_pool state. Each fixture test begins with a fresh pool of 16384 bytes, since SetUp drops
 * the old one and asks for the minimum. A block starts with its 4-byte size, the caller's pointer
 * follows it, and a released block keeps its place and size while it waits on the free list. The
 * tests read these bytes directly, so they depend on that layout.
 */
#include "secmem/secure_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "secmem/pool_state.h"

namespace {

class SecurePool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Init refuses to replace an existing pool, so without this release an earlier pool would stay
    // with its old size and blocks.
    secure_pool_release();
    secure_pool_init(1);
  }
  void TearDown() override { secure_pool_release(); }

  // The stored size counts its own 4 bytes, so a block of 32 has 28 usable ones.
  static std::uint32_t block_size(const void* usable) {
    std::uint32_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(usable) - 4, sizeof size);
    return size;
  }
  static bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  }
};

TEST_F(SecurePool, InitRaisesAndRoundsTheSize) {
  struct row {
    std::uint32_t requested;
    std::uint32_t size;
  };
  // Small requests are raised to 16384, larger ones rounded up to a multiple of 4096: 16385
  // becomes 5 * 4096 = 20480.
  for (const row& r : {row{1, 16384}, row{16384, 16384}, row{16385, 20480}, row{40000, 40960}}) {
    SCOPED_TRACE(r.requested);
    secure_pool_release();
    secure_pool_init(r.requested);
    EXPECT_EQ(secure_pool.pool_size, r.size);
    EXPECT_TRUE(secure_pool.pool_ready);
    EXPECT_TRUE(secure_pool.pool_is_mapped);
    EXPECT_EQ(secure_pool.pool_used, 0u);
  }
}

TEST_F(SecurePool, BlockSizesFollowTheRequest) {
  struct row {
    std::size_t request;
    std::uint32_t block;
  };
  // The rows match the request plus 12, rounded up to a multiple of 32: 20 gives 32, 21 gives 33
  // and so 64, 2048 gives 2060 and so 2080.
  for (const row& r : {row{0, 32}, row{1, 32}, row{20, 32}, row{21, 64}, row{52, 64}, row{53, 96},
                       row{1002, 1024}, row{2048, 2080}}) {
    SCOPED_TRACE(r.request);
    void* p = secure_alloc(r.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(p), r.block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4, 0u);
    EXPECT_TRUE(all_zero(static_cast<unsigned char*>(p), r.block - 4));
    // Released blocks are reused whole, so the rows must ascend: 1 byte requested after the last
    // row would get the 2080-byte block.
    secure_free(p);
  }
}

TEST_F(SecurePool, HoldsExactly512SmallestBlocks) {
  testing::internal::CaptureStderr();
  std::vector<void*> blocks;
  // 512 blocks of 32 bytes fill the 16384 exactly, which shows that the pool loses no space to a
  // header of its own.
  for (int i = 0; i < 512; ++i) {
    void* p = secure_alloc(20);
    ASSERT_NE(p, nullptr) << "allocation " << i + 1;
    blocks.push_back(p);
  }
  EXPECT_EQ(secure_alloc(20), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(secure_pool.pool_used, secure_pool.pool_size);
  // A released block makes room again, for a request it fits.
  secure_free(blocks[100]);
  // 21 bytes need a 64-byte block, so the released one of 32 is passed over, although its 28
  // usable bytes would hold them.
  EXPECT_EQ(secure_alloc(21), nullptr);
  EXPECT_EQ(secure_alloc(20), blocks[100]);
}

TEST_F(SecurePool, ReleasedBlockIsReusedWholeEvenWithRoomInTheTail) {
  void* big = secure_alloc(60);  // a 96-byte block
  void* keep = secure_alloc(1);
  secure_free(big);
  // Taken after the release, because reuse must leave the counter alone while a block cut from the
  // tail would raise it.
  const std::uint32_t used = secure_pool.pool_used;
  void* small = secure_alloc(1);
  EXPECT_EQ(small, big);
  EXPECT_EQ(block_size(small), 96u);
  EXPECT_EQ(secure_pool.pool_used, used);
  secure_free(keep);
}

TEST_F(SecurePool, NewestFittingReleaseIsHandedOutFirst) {
  void* a = secure_alloc(40);
  void* b = secure_alloc(40);
  void* small = secure_alloc(1);
  secure_free(a);
  secure_free(b);
  secure_free(small);  // newest, but too small for 40 bytes
  EXPECT_EQ(secure_alloc(40), b);
  EXPECT_EQ(secure_alloc(40), a);
  EXPECT_EQ(secure_alloc(1), small);
}

TEST_F(SecurePool, FreedBlockKeepsOnlyItsSizeAndLink) {
  unsigned char* p = static_cast<unsigned char*>(secure_alloc(100));
  std::memset(p, 0x5A, 100);
  void* other = secure_alloc(10);
  secure_free(other);  // so the freed block gets a non-empty link
  secure_free(p);
  EXPECT_EQ(block_size(p), 128u);
  std::uint32_t link;
  std::memcpy(&link, p, sizeof link);
  EXPECT_NE(link, 0u);
  // Of the 128 bytes, 4 hold the size and 4 the link; the other 120 must have lost the 0x5A.
  EXPECT_TRUE(all_zero(p + 4, 128 - 8));
}

TEST_F(SecurePool, ReallocKeepsSmallBlocksAndMovesGrownOnes) {
  unsigned char* p = static_cast<unsigned char*>(secure_alloc(20));  // 28 usable
  std::memset(p, 0x11, 28);
  EXPECT_EQ(secure_realloc(p, 28), p);
  // A size of 0 does not release the block, so p is still valid below.
  EXPECT_EQ(secure_realloc(p, 0), p);

  unsigned char* grown = static_cast<unsigned char*>(secure_realloc(p, 29));
  ASSERT_NE(grown, nullptr);
  ASSERT_NE(grown, p);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(grown[i], 0x11);
  // 29 bytes get a 64-byte block with 60 usable; the 28 old bytes are copied and the other 32 must
  // be zero.
  EXPECT_TRUE(all_zero(grown + 28, block_size(grown) - 4 - 28));
  // The old block is overwritten and at the head of the free list.
  EXPECT_EQ(secure_pool.free_list, p - 4);
  EXPECT_TRUE(all_zero(p + 4, 24));
}

TEST_F(SecurePool, FailedGrowthLeavesTheOldBlock) {
  unsigned char* p = static_cast<unsigned char*>(secure_alloc(100));
  std::memset(p, 0x22, 100);
  // More than the whole pool can hold; on failure the caller still owns the old block with its
  // contents.
  EXPECT_EQ(secure_realloc(p, 20000), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0x22);
  EXPECT_EQ(block_size(p), 128u);
}

TEST_F(SecurePool, NullPointersAndOversizedRequests) {
  secure_free(nullptr);
  void* p = secure_realloc(nullptr, 5);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(block_size(p), 32u);
  // Rounding must not wrap: SIZE_MAX + 12 would become 11, and 0xFFFFFFF0 rounded up would become
  // 0 in 32 bits, both passing as tiny requests.
  EXPECT_EQ(secure_alloc(SIZE_MAX), nullptr);
  EXPECT_EQ(secure_alloc(0xFFFFFFF0u), nullptr);
}

TEST_F(SecurePool, SecondInitIsRefusedAndChangesNothing) {
  void* p = secure_alloc(10);
  const std::uint32_t used = secure_pool.pool_used;
  testing::internal::CaptureStderr();
  secure_pool_init(100000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Oops, secure memory pool already initialized\n");
  EXPECT_EQ(secure_pool.pool_size, 16384u);
  EXPECT_EQ(secure_pool.pool_used, used);
  secure_free(p);
}

TEST_F(SecurePool, ReleaseClearsTheVariables) {
  (void)secure_alloc(10);
  secure_pool_release();
  EXPECT_EQ(secure_pool.pool_base, nullptr);
  EXPECT_FALSE(secure_pool.pool_ready);
  EXPECT_EQ(secure_pool.pool_size, 0u);
  EXPECT_EQ(secure_pool.pool_used, 0u);
  EXPECT_EQ(secure_pool.free_list, nullptr);
  secure_pool_release();  // harmless when not ready
}

TEST(SecurePoolDeath, AllocatingBeforeInitEndsWithStatus2) {
  // The statement runs in a child process, so its release and exit leave this process's pool state
  // alone.
  EXPECT_EXIT(
      {
        secure_pool_release();
        (void)secure_alloc(1);
      },
      ::testing::ExitedWithCode(2),
      "operation is not possible without initialized secure memory\n"
      "\\(you may have used the wrong program for this task\\)\n");
}

// The whole pool is overwritten before it is given back. The pool is marked
// as not mapped so that its pages stay readable after the release.
TEST_F(SecurePool, ReleaseWipesTheWholePool) {
  char* p = static_cast<char*>(secure_alloc(64));
  std::memcpy(p, "marker", 6);
  unsigned char* base = secure_pool.pool_base;
  const std::uint32_t size = secure_pool.pool_size;
  // Wiping only the first pool_used bytes would miss these.
  std::memset(base + size - 100, 0x77, 100);  // the untouched tail too
  secure_pool.pool_is_mapped = false;
  secure_pool_release();
  EXPECT_TRUE(all_zero(base, size));
  // The release skipped the unmapping, so the test does it with the saved base and size.
  munmap(base, size);
}

}  // namespace
