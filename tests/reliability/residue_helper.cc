// A stand-in for a careless program, to show that the memory scan finds what
// it looks for. It reads one secret line from stdin, handles it the way its
// mode says, prints "ready" and then waits for stdin to close.
//
//   keep    holds the secret in a std::string until the end
//   freed   copies it to a malloc() block and frees that block unwiped
//   wiped   as freed, but overwrites the block first (nothing may be found)
//   mapped  copies it to an anonymous mapping and unmaps it unwiped (for the
//           pool watch; the mapping is 16384 bytes like the secure pool)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The secret line, read without stdio so that no buffer of ours keeps it.
size_t read_secret(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(0, buffer + got, 1);
    if (n <= 0 || buffer[got] == '\n') break;
    ++got;
  }
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string mode = argv[1];
  static char line[4096];
  const size_t length = read_secret(line, sizeof line);

  std::string kept;
  if (mode == "keep") {
    kept.assign(line, length);
  } else if (mode == "freed" || mode == "wiped") {
    char* copy = static_cast<char*>(std::malloc(4096));
    if (copy == nullptr) return 1;
    std::memcpy(copy, line, length);
    if (mode == "wiped") explicit_bzero(copy, 4096);
    std::free(copy);
  } else if (mode == "mapped") {
    void* region = mmap(nullptr, 16384, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) return 1;
    std::memcpy(region, line, length);
    munmap(region, 16384);
  } else {
    return 2;
  }
  explicit_bzero(line, sizeof line);

  (void)!write(1, "ready\n", 6);
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return mode == "keep" && kept.size() != length ? 1 : 0;
}
