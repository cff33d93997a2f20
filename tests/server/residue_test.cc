// No request byte or passphrase outlives its use in the program's memory:
// after a session, every writable mapping of the running program (heap,
// stacks, anonymous maps, the secure pool) is searched for the secrets.
#include <gtest/gtest.h>

#include <string>

#include "memory_scan.h"
#include "program_session.h"
#include "wire_forms.h"

namespace {

using Residue = program_session;

// Request lines pass through the library's line buffer only; none of these
// commands stores its argument, so the marker must be gone once the program
// waits for the next request.
TEST_F(Residue, RequestLinesLeaveNoTrace) {
  start();
  const std::string marker = "Zq7-request-marker-Kx9";
  const std::vector<std::string> requests = {
      "NOP " + marker,
      "FROBNICATE " + marker,
      "CLEARPASSPHRASE " + marker,
      "OPTION no-such-option=" + marker,
      "GETINFO " + marker,
      "SETDESC " + std::string(1200, 'x') + marker,  // too long: refused
      "# " + marker,
  };
  for (const std::string& line : requests) ASSERT_TRUE(program->send_line(line));
  for (size_t answered = 0; answered < requests.size() - 1; ++answered) {
    ASSERT_FALSE(program->read_answer().empty());
  }
  EXPECT_EQ(request("NOP"), lines{"OK"});  // the program now waits in read()
  const auto hits = scan_process_memory(program->pid(), marker);
  EXPECT_TRUE(hits.empty()) << describe(hits);
}

TEST_F(Residue, PassphraseLeavesNoTraceAfterGetpin) {
  struct row {
    const char* name;
    std::string passphrase;  // as the user typed it
    std::string escaped;     // as Emacs sends it
  };
  const std::string long_one(333, 'L');
  const row rows[] = {
      {"short", "Pw-Residue-4417", "Pw-Residue-4417"},
      {"escaped", "Pw%Res\nidue-88", "Pw%25Res%0Aidue-88"},
      {"1001 escaped bytes", "Pw-Long-" + long_one + std::string(220, '%'),
       "Pw-Long-" + long_one +
           [] {
             std::string s;
             for (int i = 0; i < 220; ++i) s += "%25";
             return s;
           }()},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    emacs->script("GETPIN", data_reply(r.escaped));
    const lines answer = request("GETPIN");
    ASSERT_EQ(answer.back(), "OK");
    EXPECT_EQ(request("NOP"), lines{"OK"});
    for (const std::string& needle : {r.passphrase, r.escaped}) {
      const auto hits = scan_process_memory(program->pid(), needle.substr(0, 15));
      EXPECT_TRUE(hits.empty()) << describe(hits);
    }
  }
}

}  // namespace
