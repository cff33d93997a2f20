// The secure memory pool: one fixed region for everything that may hold a
// secret (the passphrase buffer, the buffer that receives Emacs's answer, and
// every allocation of the protocol library, which gets these functions as
// its allocation hooks).
//
// Contract
//   - secure_pool_init() runs once, first; before it, secure_alloc() prints
//     two lines and ends the process with status 2 (a programming error).
//   - Blocks handed out are zero over their whole usable part.
//   - secure_free() overwrites the whole block four times (0xFF, 0xAA, 0x55,
//     0x00) before it goes on the free list; secure_pool_release() does the
//     same to the whole pool at exit.
//   - The pool never grows. When it is full, secure_alloc()/secure_realloc()
//     return NULL without a message and a failed growth leaves the old block
//     as it was.
//   - The pages are locked in memory when the system allows it and are kept
//     out of core dumps; neither is reported when refused.
//   - Single-threaded: no locks.
//
// Layout. The pool is at least 16384 bytes, a multiple of 4096, carved from
// its start into blocks whose sizes are multiples of 32 and whose offsets
// from the pool base are multiples of 32:
//
//     block offset 0        4                                  block_size
//                  +--------+-----------------------------------+
//                  | size   | usable part (what callers get)    |
//                  | uint32 | block_size - 4 bytes              |
//                  +--------+-----------------------------------+
//
//   A request for n bytes takes a block of the smallest multiple of 32 that
//   is at least n + 12. Blocks are never split, merged or moved: a released
//   block is reused whole by the first request it fits (first fit over the
//   free list, newest release first), else a new block is carved from the
//   untouched tail at `pool_used`.
//
//   While a block is free, the first 4 bytes of its usable part hold the
//   link to the next free block, as the offset of that block's usable part
//   from the pool base (0 ends the list; no usable part starts at offset 0).
//   Every other usable byte of a free block is zero.
//
// Usable parts are 4-byte aligned (the base is page aligned, each usable part
// starts 4 bytes into a 32-aligned block). Callers that store wider types
// align inside their block.
#pragma once

#include <cstddef>
#include <cstdint>

// Creates the pool with at least `requested` bytes (raised to 16384 and
// rounded up to a multiple of 4096). A second call prints a message and
// changes nothing. When no memory at all can be had, ends the process with
// status 1.
void secure_pool_init(std::uint32_t requested);

void* secure_alloc(std::size_t n);
void* secure_realloc(void* p, std::size_t n);
void secure_free(void* p);

// Overwrites the whole pool and gives it back; registered with atexit().
void secure_pool_release();
