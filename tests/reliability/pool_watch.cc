// A tiny LD_PRELOAD module for the exit-path tests: every munmap() the
// program makes is noted, before it happens, in the file named by
// VEILGATE_POOL_WATCH as "munmap <bytes> <non-zero bytes>", so a test can see
// that the secure pool was overwritten before it went back to the system.
//
// Only raw system calls are used here: the module runs inside the program's
// exit path, after stdio and the allocator may already be gone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace {

using munmap_function = int (*)(void*, size_t);

// Decimal digits of `value` at the end of `buffer`; returns the first one.
char* format_decimal(char* end, size_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

void note(size_t length, size_t non_zero) {
  const char* path = std::getenv("VEILGATE_POOL_WATCH");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  char* const end = line + sizeof line;
  char* at = end;
  *--at = '\n';
  at = format_decimal(at, non_zero);
  *--at = ' ';
  at = format_decimal(at, length);
  constexpr char PREFIX[] = "munmap ";
  at -= sizeof PREFIX - 1;
  for (size_t i = 0; i + 1 < sizeof PREFIX; ++i) at[i] = PREFIX[i];
  (void)!write(fd, at, static_cast<size_t>(end - at));
  close(fd);
}

}  // namespace

extern "C" int munmap(void* address, size_t length) {
  static munmap_function real = reinterpret_cast<munmap_function>(dlsym(RTLD_NEXT, "munmap"));
  size_t non_zero = 0;
  const auto* bytes = static_cast<const unsigned char*>(address);
  for (size_t i = 0; i < length; ++i) non_zero += bytes[i] != 0 ? 1 : 0;
  note(length, non_zero);
  return real(address, length);
}
