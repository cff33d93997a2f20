// The checks of these suites can fail: the memory scan finds a secret that a
// careless helper keeps or frees unwiped, and the pool watch sees a mapping
// that went back unwiped. Without these the "no trace" results would prove
// nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "reliability_fixture.h"

namespace {

TEST(ScanCheck, FindsWhatACarelessProgramLeaves) {
  struct row {
    const char* mode;
    bool found;
  };
  const std::string secret = "Pw-Planted-Fault-" + std::string(120, 'q') + "-5150";
  for (const row& r : {row{"keep", true}, row{"freed", true}, row{"wiped", false}}) {
    SCOPED_TRACE(r.mode);
    child_process helper({RESIDUE_HELPER_PATH, r.mode});
    ASSERT_TRUE(helper.send_line(secret));
    ASSERT_EQ(helper.read_line(), "ready");
    // The middle of the secret: a freed block loses its first bytes to the
    // allocator's own bookkeeping.
    const auto hits = scan_process_memory(helper.pid(), secret.substr(40, 60));
    EXPECT_EQ(!hits.empty(), r.found) << describe(hits);
    helper.close_stdin();
    EXPECT_EQ(helper.wait_exit(), 0);
  }
}

TEST(ScanCheck, PoolWatchSeesAnUnwipedMapping) {
  temp_dir tmp;
  const std::string log = tmp.path() + "/watch";
  // By name through LD_LIBRARY_PATH: LD_PRELOAD is split at blanks.
  child_process helper({RESIDUE_HELPER_PATH, "mapped"},
                       {{"LD_PRELOAD", VEILGATE_POOL_WATCH_NAME},
                        {"LD_LIBRARY_PATH", VEILGATE_POOL_WATCH_DIR},
                        {"VEILGATE_POOL_WATCH", log}});
  ASSERT_TRUE(helper.send_line("Pw-Unwiped-Pool-3377"));
  ASSERT_EQ(helper.read_line(), "ready");
  helper.close_stdin();
  EXPECT_EQ(helper.wait_exit(), 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("munmap 16384 20\n"), std::string::npos) << text.str();
}

}  // namespace
