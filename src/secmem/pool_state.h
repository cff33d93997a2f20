// The pool's process-wide variables, shared by the pool's own files and its
// tests. Nothing else in the program reads them.
#pragma once

#include <cstdint>

struct secure_pool_vars {
  unsigned char* pool_base;  // first byte; NULL before init and after release
  std::uint32_t pool_size;   // bytes; a multiple of 4096, at least 16384
  std::uint32_t pool_used;   // offset of the first byte never handed out
  bool pool_ready;
  bool pool_is_mapped;       // an mmap region (else a malloc block)
  unsigned char* free_list;  // first free block (its header), NULL if none
};

extern secure_pool_vars secure_pool;

inline constexpr std::uint32_t SECURE_POOL_MIN_SIZE = 16384;
inline constexpr std::uint32_t SECURE_BLOCK_UNIT = 32;
inline constexpr std::uint32_t SECURE_HEADER_SIZE = 4;
