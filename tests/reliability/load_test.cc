// Long sessions: 10,000 mixed requests, and 1,000 passphrase dialogs in a
// row. Every request is answered as it should be, every dialog succeeds (so
// the fixed pool neither leaks nor fragments into failure), and the
// program's memory stays flat after a warm-up. This is a leak check with a
// tolerance, not a timing check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "reliability_fixture.h"
#include "veilgate_version.h"

namespace {

using Load = reliability_session;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"), -1 when missing.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

#ifdef VEILGATE_SANITIZED_PROGRAM
constexpr bool SANITIZED_PROGRAM = true;
#else
constexpr bool SANITIZED_PROGRAM = false;
#endif

// Growth allowed between warm-up and end. A leak of one 900-byte text per
// SETDESC alone would come to several times this.
constexpr long TOLERANCE_KB = 256;

void expect_flat_memory(pid_t pid, long rss_before, long hwm_before) {
  // Under a wrapper such as valgrind the figures are the wrapper's own,
  // which grow as it translates code; the run then checks the answers only.
  if (SANITIZED_PROGRAM || std::getenv("VEILGATE_TEST_WRAPPER") != nullptr) return;
  const long rss_after = status_kb(pid, "VmRSS");
  const long hwm_after = status_kb(pid, "VmHWM");
  ASSERT_GT(rss_before, 0);
  ::testing::Test::RecordProperty("rss_kb",
                                  std::to_string(rss_before) + " -> " + std::to_string(rss_after));
  ::testing::Test::RecordProperty("hwm_kb",
                                  std::to_string(hwm_before) + " -> " + std::to_string(hwm_after));
  EXPECT_LE(rss_after, rss_before + TOLERANCE_KB)
      << "VmRSS " << rss_before << " kB -> " << rss_after << " kB";
  EXPECT_LE(hwm_after, hwm_before + TOLERANCE_KB)
      << "VmHWM " << hwm_before << " kB -> " << hwm_after << " kB";
}

struct step {
  std::string request;
  lines answer;  // empty: the request gets no answer
};

// One round of mixed requests; `i` varies the texts.
std::vector<step> mixed_round(int i, pid_t pid) {
  const std::string n = std::to_string(i);
  return {
      {"SETDESC " + std::string(900, static_cast<char>('a' + i % 26)) + n, {"OK"}},
      {"SETPROMPT Passphrase " + n + ":", {"OK"}},
      {"SETTITLE Title " + n, {"OK"}},
      {"SETKEYINFO n/" + n, {"OK"}},
      {"SETOK Unlock " + n, {"OK"}},
      {"SETERROR Try again " + n, {"OK"}},
      {"OPTION ttyname=/dev/pts/" + n, {"OK"}},
      {"OPTION default-ok=Yes" + n, {"OK"}},
      {"GETINFO version", {"D " VEILGATE_VERSION_STRING, "OK"}},
      {"GETINFO pid", {"D " + std::to_string(pid), "OK"}},
      {"NOP", {"OK"}},
      {"FROB " + n, {"ERR 83886355 Unknown command"}},
      {"SETDESC " + std::string(1200, 'z'), {"ERR 83886343 Line too long"}},
      {std::string("GET\0INFO", 8), {"ERR 83886356 Syntax error"}},
      {"# comment " + n, {}},
      {"CONFIRM", {"OK"}},
      {"OPTION no-such-option=" + n, {"ERR 83886254 Unknown option"}},
      {"SETTIMEOUT 30", {"OK"}},
      {"SETREPEAT Again " + n, {"OK"}},
      {"RESET", {"OK"}},
  };
}

TEST_F(Load, TenThousandMixedRequests) {
  start();
  constexpr int ROUNDS = 500;  // 20 requests each
  constexpr int WARM_UP = 50;
  long rss = 0;
  long hwm = 0;
  size_t requests = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::vector<step> steps = mixed_round(round, program->pid());
    std::string batch;
    for (const step& s : steps) batch += s.request + "\n";
    ASSERT_TRUE(program->send_raw(batch));
    for (const step& s : steps) {
      ++requests;
      if (s.answer.empty()) continue;
      const lines got = program->read_answer();
      if (got != s.answer) {
        ADD_FAILURE() << "round " << round << ", " << s.request.substr(0, 40) << ": got "
                      << (got.empty() ? "<nothing>" : got.back());
        return;
      }
    }
    if (round == WARM_UP) {
      rss = status_kb(program->pid(), "VmRSS");
      hwm = status_kb(program->pid(), "VmHWM");
    }
  }
  EXPECT_EQ(requests, 10000u);
  size_t confirms = 0;
  for (const std::string& line : emacs->lines()) confirms += line == "CONFIRM" ? 1u : 0u;
  EXPECT_EQ(confirms, static_cast<size_t>(ROUNDS));
  expect_flat_memory(program->pid(), rss, hwm);
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(Load, ThousandPassphraseDialogs) {
  start();
  constexpr int DIALOGS = 1000;
  constexpr int WARM_UP = 100;
  long rss = 0;
  long hwm = 0;
  int succeeded = 0;
  for (int i = 0; i < DIALOGS; ++i) {
    // Lengths from a few bytes to about 940 escaped bytes, with escapes.
    std::string passphrase = "Pw-" + std::to_string(i) + "-";
    const size_t filler = static_cast<size_t>(i * 37 % 900);
    for (size_t k = 0; k < filler; ++k)
      passphrase += k % 50 == 49 ? '%' : static_cast<char>('A' + k % 26);
    const bool repeat = i % 3 == 0;
    ASSERT_EQ(request("SETDESC Dialog " + std::to_string(i)), lines{"OK"});
    if (repeat) {
      ASSERT_EQ(request("SETREPEAT Again:"), lines{"OK"});
    }
    emacs->script("GETPIN", data_reply(escape_data(passphrase)));
    const lines answer = request("GETPIN");
    const bool ok = !answer.empty() && answer.back() == "OK" &&
                    received_data(answer) == passphrase &&
                    (answer.front() == "S PIN_REPEATED") == repeat;
    if (!ok) {
      ADD_FAILURE() << "dialog " << i << ": " << (answer.empty() ? "<nothing>" : answer.back());
      break;
    }
    ++succeeded;
    if (i == WARM_UP) {
      rss = status_kb(program->pid(), "VmRSS");
      hwm = status_kb(program->pid(), "VmHWM");
    }
  }
  EXPECT_EQ(succeeded, DIALOGS);
  size_t asked = 0;
  for (const std::string& line : emacs->lines()) asked += line == "GETPIN" ? 1u : 0u;
  EXPECT_EQ(asked, static_cast<size_t>(DIALOGS));
  expect_flat_memory(program->pid(), rss, hwm);
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
}

}  // namespace
