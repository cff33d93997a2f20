#include "secmem/stack_wipe.h"

#include "secmem/wipe.h"

// Never inlined: the region must be a frame of its own, below the caller's.
[[gnu::noinline]] void wipe_stack_below() {
  char region[EMACS_STACK_WIPE_SIZE];
  secure_wipe(region, sizeof region);
}
