// The secure memory pool; see secure_pool.h for the contract and layout.
#include "secmem/secure_pool.h"

#include <sys/mman.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "secmem/pool_state.h"
#include "secmem/wipe.h"

secure_pool_vars secure_pool = {};

namespace {

std::uint32_t block_size_of(const unsigned char* block) {
  std::uint32_t size;
  std::memcpy(&size, block, sizeof size);
  return size;
}

void set_block_size(unsigned char* block, std::uint32_t size) {
  std::memcpy(block, &size, sizeof size);
}

// `usable` must be a pointer that secure_alloc() returned: nothing checks it, and the size is read
// from the 4 bytes before it.
unsigned char* block_of(void* usable) {
  return static_cast<unsigned char*>(usable) - SECURE_HEADER_SIZE;
}

// The free-list link lives in the first 4 bytes of a free block's usable
// part, as the offset of the next usable part from the pool base.
unsigned char* next_free_of(const unsigned char* block) {
  std::uint32_t offset;
  std::memcpy(&offset, block + SECURE_HEADER_SIZE, sizeof offset);
  // The stored offset names the usable part, so the header size comes off again: 36 leads to the
  // block at base + 32.
  return offset == 0 ? nullptr : secure_pool.pool_base + offset - SECURE_HEADER_SIZE;
}

void set_next_free(unsigned char* block, const unsigned char* next) {
  const std::uint32_t offset =
      next == nullptr
          ? 0
          : static_cast<std::uint32_t>(next - secure_pool.pool_base) + SECURE_HEADER_SIZE;
  std::memcpy(block + SECURE_HEADER_SIZE, &offset, sizeof offset);
}

[[noreturn]] void die_uninitialised() {
  std::fputs("operation is not possible without initialized secure memory\n", stderr);
  std::fputs("(you may have used the wrong program for this task)\n", stderr);
  std::exit(2);
}

// Smallest multiple of 32 that is at least n + 12; 0 when that overflows
// 32 bits (such a request fails like an exhausted pool).
std::uint32_t needed_block_size(std::size_t n) {
  // Leaves room for both additions below, so the rounded size still fits in 32 bits.
  constexpr std::size_t LIMIT = 0xFFFFFFFFu - 12 - (SECURE_BLOCK_UNIT - 1);
  if (n > LIMIT) return 0;
  // For n = 20 this gives 32, which leaves 28 usable bytes; n = 21 already needs 64, and n = 0
  // still gets a block of 32.
  const std::size_t rounded =
      (n + 12 + SECURE_BLOCK_UNIT - 1) / SECURE_BLOCK_UNIT * SECURE_BLOCK_UNIT;
  return static_cast<std::uint32_t>(rounded);
}

void release_block(unsigned char* block) {
  const std::uint32_t size = block_size_of(block);
  // The wipe covers the header too, so the size is read before it and written back after it. The
  // link goes in last for the same reason.
  wipe_four_passes(block, size);
  set_block_size(block, size);
  set_next_free(block, secure_pool.free_list);
  secure_pool.free_list = block;
}

}  // namespace

void secure_pool_init(std::uint32_t requested) {
  if (secure_pool.pool_ready) {
    std::fputs("Oops, secure memory pool already initialized\n", stderr);
    return;
  }
  std::uint32_t size = requested < SECURE_POOL_MIN_SIZE ? SECURE_POOL_MIN_SIZE : requested;
  if (size > 0xFFFFFFFFu - 4095) size = 0xFFFFF000u;  // cannot round up past 32 bits
  // 20000 becomes 20480, while 16384 stays as it is.
  size = (size + 4095) / 4096 * 4096;

  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    // Best effort: keep the secrets out of swap and out of core dumps.
    (void)mlock(mapped, size);
    (void)madvise(mapped, size, MADV_DONTDUMP);
    secure_pool.pool_base = static_cast<unsigned char*>(mapped);
    secure_pool.pool_is_mapped = true;
  } else {
    std::fprintf(stderr, "can't mmap pool of %u bytes: %s - using malloc\n", size,
                 std::strerror(errno));
    void* heap = std::malloc(size);
    if (heap == nullptr) {
      std::fprintf(stderr, "can't allocate memory pool of %u bytes\n", size);
      std::exit(1);
    }
    // An anonymous mapping arrives zeroed but malloc() memory does not; clearing it gives both
    // kinds of pool the same starting state.
    std::memset(heap, 0, size);
    secure_pool.pool_base = static_cast<unsigned char*>(heap);
    secure_pool.pool_is_mapped = false;
  }
  secure_pool.pool_size = size;
  secure_pool.pool_ready = true;
  secure_pool.pool_used = 0;
  secure_pool.free_list = nullptr;
}

void* secure_alloc(std::size_t n) {
  if (!secure_pool.pool_ready) die_uninitialised();
  assert(secure_pool.pool_base != nullptr);
  const std::uint32_t needed = needed_block_size(n);
  if (needed == 0) return nullptr;

  unsigned char* block = nullptr;
  unsigned char* previous = nullptr;
  // `previous` trails one block behind, because the singly linked list can only drop a block by
  // rewriting the link before it.
  for (unsigned char* candidate = secure_pool.free_list; candidate != nullptr;
       previous = candidate, candidate = next_free_of(candidate)) {
    if (block_size_of(candidate) >= needed) {
      block = candidate;
      unsigned char* after = next_free_of(candidate);
      if (previous == nullptr) {
        secure_pool.free_list = after;
      } else {
        set_next_free(previous, after);
      }
      break;
    }
  }
  if (block == nullptr) {
    // Comparing with the remaining space avoids a sum that could wrap; `pool_used` never exceeds
    // `pool_size`, so the subtraction cannot.
    if (needed > secure_pool.pool_size - secure_pool.pool_used) return nullptr;
    block = secure_pool.pool_base + secure_pool.pool_used;
    set_block_size(block, needed);
    secure_pool.pool_used += needed;
  }
  // Clears by the block's own size, not `needed`, since a reused block may be larger than the
  // request. This also removes the old free-list link from the first 4 bytes.
  std::memset(block + SECURE_HEADER_SIZE, 0, block_size_of(block) - SECURE_HEADER_SIZE);
  return block + SECURE_HEADER_SIZE;
}

void* secure_realloc(void* p, std::size_t n) {
  if (p == nullptr) return secure_alloc(n);
  unsigned char* old_block = block_of(p);
  const std::uint32_t old_usable = block_size_of(old_block) - SECURE_HEADER_SIZE;
  // A request that still fits, zero included, keeps its block and address; the block never
  // shrinks.
  if (n <= old_usable) return p;
  void* fresh = secure_alloc(n);
  if (fresh == nullptr) return nullptr;
  // The new block is larger than the old usable part, so all of it can be copied. The copy must
  // come before the release, which wipes the source.
  std::memcpy(fresh, p, old_usable);
  release_block(old_block);
  return fresh;
}

void secure_free(void* p) {
  if (p == nullptr) return;
  release_block(block_of(p));
}

void secure_pool_release() {
  if (!secure_pool.pool_ready) return;
  // Wiping has to come before munmap(), after which the pages can no longer be touched. Clearing
  // `pool_ready` then turns a second call into a no-op and makes a later secure_alloc() end the
  // process.
  wipe_four_passes(secure_pool.pool_base, secure_pool.pool_size);
  if (secure_pool.pool_is_mapped) munmap(secure_pool.pool_base, secure_pool.pool_size);
  secure_pool.pool_base = nullptr;
  secure_pool.pool_ready = false;
  secure_pool.pool_size = 0;
  secure_pool.pool_used = 0;
  secure_pool.free_list = nullptr;
}
