// Overwriting memory that held a secret, in a way the compiler cannot drop.
//
// A plain memset before free() or before a buffer leaves scope is a dead
// store that optimisers remove; these functions end each fill with a
// compiler barrier that claims to read the memory, so every store stays.
#pragma once

#include <cstddef>

// Fills `len` bytes at `p` with `byte`.
void wipe_fill(void* p, int byte, std::size_t len);

// Fills `len` bytes at `p` with zeros.
inline void secure_wipe(void* p, std::size_t len) {
  wipe_fill(p, 0, len);
}

// The four passes used on every released block and on the pool at exit:
// 0xFF, 0xAA, 0x55, then 0x00, each over the whole range.
void wipe_four_passes(void* p, std::size_t len);

// Wipes a fixed-size buffer when the guard leaves scope, on every path.
class wipe_guard {
 public:
  wipe_guard(void* p, std::size_t len) : p_(p), len_(len) {}
  ~wipe_guard() { secure_wipe(p_, len_); }
  wipe_guard(const wipe_guard&) = delete;
  wipe_guard& operator=(const wipe_guard&) = delete;

 private:
  void* p_;
  std::size_t len_;
};
