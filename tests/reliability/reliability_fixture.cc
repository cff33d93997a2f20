// Helpers of reliability_fixture.h.
#include "reliability_fixture.h"

#include <cstdlib>

// Scans the live process once per piece, so a copy that lost only its start or its end still fails
// the test.
void expect_no_trace(pid_t pid, const std::vector<std::string>& needles) {
  constexpr size_t PIECE = 12;
  for (const std::string& needle : needles) {
    std::vector<std::string> pieces = {needle};
    // A needle of 12 bytes or fewer would only repeat itself as head and tail.
    if (needle.size() > PIECE) {
      pieces.push_back(needle.substr(0, PIECE));
      pieces.push_back(needle.substr(needle.size() - PIECE));
    }
    for (const std::string& piece : pieces) {
      SCOPED_TRACE("looking for [" + piece + "]");
      const std::vector<memory_hit> hits = scan_process_memory(pid, piece);
      EXPECT_TRUE(hits.empty()) << describe(hits);
    }
  }
}
