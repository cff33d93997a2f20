// Searches the writable memory of a running process for a byte string:
// every writable mapping in /proc/PID/maps (heap, stacks, anonymous maps,
// the secure pool) read through /proc/PID/mem. Mappings over 1 GiB are
// skipped: only a sanitizer's shadow memory is that large. The program
// under test is non-dumpable, so the scan needs root or CAP_SYS_PTRACE.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct memory_hit {
  unsigned long address;
  std::string mapping;  // the maps line of the region
  std::string context;  // up to 48 bytes on either side, non-printable as '.'
};

// Whether this process may look into the /proc entries of another user's
// or a non-dumpable process (its memory, its descriptors): it has
// CAP_SYS_PTRACE, as root has.
bool may_read_non_dumpable();

// Marks the running test skipped, saying that `what` of the program cannot
// be read here; the test goes on with its other checks, which still fail it.
void skip_for_non_dumpable(const std::string& what);

// The places where `needle` occurs. The process should be blocked (for
// example waiting for its next request) while it is scanned. When its
// memory cannot be opened for want of the right above, the test is skipped
// and nothing is found; any other failure to read it is a hit.
std::vector<memory_hit> scan_process_memory(pid_t pid, const std::string& needle);

// The hits, one per line with their mapping and surrounding bytes, for a
// failure message.
std::string describe(const std::vector<memory_hit>& hits);
