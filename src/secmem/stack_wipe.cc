#include "secmem/stack_wipe.h"

#include <alloca.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstdint>

#include "secmem/wipe.h"

namespace {

// The lowest address the stack of the calling thread may grow to: for the
// main thread, the top of its mapping less the stack limit (the C library
// reads both), never below the mapping under it. 0 when it cannot be told.
// The mapping's top never moves and the limit is the program's own, so the
// answer is kept per thread.
std::uintptr_t lowest_stack_address() {
  thread_local std::uintptr_t lowest = 0;
  thread_local bool known = false;
  if (known) return lowest;
  known = true;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return lowest;
  void* address = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
    lowest = reinterpret_cast<std::uintptr_t>(address);
  }
  pthread_attr_destroy(&attributes);
  return lowest;
}

// Without a view of the mappings (no /proc), only a large limit is known to
// leave room: the arguments and environment take at most a quarter of it.
std::size_t size_for_limit_alone() {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return 0;
  const bool ample = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= STACK_WIPE_AMPLE_LIMIT;
  return ample ? DIALOG_STACK_WIPE_SIZE : 0;
}

}  // namespace

std::size_t stack_wipe_size(std::uintptr_t frame) {
  const std::uintptr_t lowest = lowest_stack_address();
  if (lowest == 0) return size_for_limit_alone();
  if (frame <= lowest) return 0;
  const std::uintptr_t room = frame - lowest;
  if (room <= STACK_WIPE_HEADROOM) return 0;
  const std::uintptr_t usable = room - STACK_WIPE_HEADROOM;
  return usable < DIALOG_STACK_WIPE_SIZE ? static_cast<std::size_t>(usable)
                                         : DIALOG_STACK_WIPE_SIZE;
}

// Never inlined: the region must be a frame of its own, below the caller's.
// alloca() takes only what the stack really has; a fixed array as large as
// the region would be placed (and probed) beyond the limit of a small stack.
[[gnu::noinline]] void wipe_stack_below() {
  const std::size_t size =
      stack_wipe_size(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  if (size == 0) return;
  char* region = static_cast<char*>(alloca(size));
  secure_wipe(region, size);
}
