#include "memory_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

std::vector<memory_hit> scan_process_memory(pid_t pid, const std::string& needle) {
  std::vector<memory_hit> hits;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return {{0, "cannot open /proc/PID/mem"}};
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    std::string region(end - start, '\0');
    const ssize_t got = pread(mem, region.data(), region.size(), static_cast<off_t>(start));
    if (got <= 0) continue;
    region.resize(static_cast<size_t>(got));
    for (size_t at = region.find(needle); at != std::string::npos;
         at = region.find(needle, at + 1)) {
      hits.push_back({start + at, line});
    }
  }
  close(mem);
  return hits;
}
