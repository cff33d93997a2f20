#include "secmem/wipe.h"

#include <cstring>

void wipe_fill(void* p, int byte, std::size_t len) {
  if (len == 0) return;
  std::memset(p, byte, len);
  // Tell the compiler the memory is read afterwards, so the stores stay.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

void wipe_four_passes(void* p, std::size_t len) {
  wipe_fill(p, 0xFF, len);
  wipe_fill(p, 0xAA, len);
  wipe_fill(p, 0x55, len);
  wipe_fill(p, 0x00, len);
}
