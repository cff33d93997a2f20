#include "memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Read in pieces, so that a large mapping costs the test little memory.
constexpr unsigned long SCAN_CHUNK = 4ul << 20;

// Mappings this large are a sanitizer's shadow or reserve (terabytes,
// almost none of it present); reading them page by page would take hours.
// The program's own memory (heap, stack, pool) is far smaller.
constexpr unsigned long SCAN_MAPPING_MAX = 1ul << 30;

std::string printable(std::string text) {
  for (char& c : text) {
    if (c < 0x20 || c > 0x7e) c = '.';
  }
  return text;
}

void scan_region(int mem, unsigned long start, unsigned long end, const std::string& needle,
                 const std::string& maps_line, std::vector<memory_hit>* hits) {
  // Chunks overlap by the needle's length less one: no hit is cut in two,
  // and none lies wholly in the overlap, so none is counted twice.
  const unsigned long overlap = needle.empty() ? 0 : needle.size() - 1;
  std::string chunk;
  for (unsigned long at = start; at < end;) {
    const unsigned long length = std::min(SCAN_CHUNK, end - at);
    chunk.assign(length, '\0');
    const ssize_t got = pread(mem, chunk.data(), length, static_cast<off_t>(at));
    if (got <= 0) return;
    chunk.resize(static_cast<size_t>(got));
    for (size_t found = chunk.find(needle); found != std::string::npos;
         found = chunk.find(needle, found + 1)) {
      const size_t from = found < 48 ? 0 : found - 48;
      hits->push_back({at + found, maps_line, printable(chunk.substr(from, needle.size() + 96))});
    }
    if (at + chunk.size() >= end) return;
    at += chunk.size() > overlap ? chunk.size() - overlap : chunk.size();
  }
}

// The bit of CAP_SYS_PTRACE in the capability sets of /proc/PID/status.
constexpr int CAP_SYS_PTRACE_BIT = 19;

}  // namespace

bool may_read_non_dumpable() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      const unsigned long long effective = std::strtoull(line.c_str() + 7, nullptr, 16);
      return ((effective >> CAP_SYS_PTRACE_BIT) & 1u) != 0;
    }
  }
  return false;
}

void skip_for_non_dumpable(const std::string& what) {
  // GTEST_SKIP returns from the function it is in: here, the lambda alone.
  [&] {
    GTEST_SKIP() << "the program is non-dumpable, and " << what
                 << " can be read only with CAP_SYS_PTRACE (as root)";
  }();
}

std::vector<memory_hit> scan_process_memory(pid_t pid, const std::string& needle) {
  std::vector<memory_hit> hits;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  // The program under test is non-dumpable: only a scan with the right to
  // trace any process (root, or CAP_SYS_PTRACE) may read it.
  if (mem < 0 && errno == EACCES && !may_read_non_dumpable()) {
    skip_for_non_dumpable("its memory");
    return {};
  }
  if (mem < 0) {
    return {{0,
             "cannot open /proc/PID/mem (a non-dumpable process: the scan needs root or "
             "CAP_SYS_PTRACE)",
             ""}};
  }
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    if (end - start > SCAN_MAPPING_MAX) continue;
    scan_region(mem, start, end, needle, line, &hits);
  }
  close(mem);
  return hits;
}

std::string describe(const std::vector<memory_hit>& hits) {
  std::string text;
  for (const memory_hit& hit : hits) {
    text += std::to_string(hit.address) + " in " + hit.mapping + "\n    [" + hit.context + "]\n";
  }
  return text;
}
