// Replaces sleep(3) for every fuzz target: the "debug-wait" option pauses
// the program on purpose, and a fuzz run must stay short and bounded. The
// definition in the executable takes precedence over the C library's.
#include <unistd.h>

extern "C" unsigned int sleep(unsigned int) {
  return 0;
}
