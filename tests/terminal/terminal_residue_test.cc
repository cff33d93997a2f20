// Passphrases typed on the terminal leave no trace in the running program,
// whatever way the dialog ended: taken, repeated after a mismatch, erased
// and typed anew, cancelled, timed out. Each time the program is scanned
// while it waits for its next request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "memory_scan.h"
#include "terminal_fixture.h"

namespace {

// No copy of `needle`, nor of its first or last 12 bytes, in the program's
// writable memory.
void expect_no_trace(pid_t pid, const std::string& needle) {
  for (const std::string& piece :
       {needle, needle.substr(0, 12), needle.substr(needle.size() - 12)}) {
    SCOPED_TRACE("looking for [" + piece + "]");
    const std::vector<memory_hit> hits = scan_process_memory(pid, piece);
    EXPECT_TRUE(hits.empty()) << describe(hits);
  }
}

struct residue_row {
  const char* name;
  lines before;  // requests before GETPIN (each answered OK)
  std::string keys;
  lines answer;
  lines secrets;
};

using TerminalResidue = terminal_session;

TEST_F(TerminalResidue, NoTraceAfterEachKindOfEnd) {
  const residue_row rows[] = {
      {"taken", {}, "Pw-Tty-Taken-4410\r", {"D Pw-Tty-Taken-4410", "OK"}, {"Pw-Tty-Taken-4410"}},
      {"repeated after a mismatch",
       {"SETREPEAT Again:"},
       "Pw-Tty-First-7781\rPw-Tty-Other-7781\rPw-Tty-Right-7781\rPw-Tty-Right-7781\r",
       {"S PIN_REPEATED", "D Pw-Tty-Right-7781", "OK"},
       {"Pw-Tty-First-7781", "Pw-Tty-Other-7781", "Pw-Tty-Right-7781"}},
      {"killed, erased and typed anew",
       {},
       "Pw-Tty-Killed-2290\x15Pw-Tty-Erased-2290x\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"
       "Kept-2290\r",
       {"D Pw-Tty-Kept-2290", "OK"},
       {"Pw-Tty-Killed-2290", "Pw-Tty-Erased-2290", "Pw-Tty-Kept-2290"}},
      {"cancelled",
       {},
       "Pw-Tty-Cancel-5531\x1b",
       {"S ERROR emacs.tty 83886179 ", "ERR 83886179 Operation cancelled"},
       {"Pw-Tty-Cancel-5531"}},
      {"timed out",
       {"SETTIMEOUT 1"},
       "Pw-Tty-Timeout-6652",
       {"S ERROR emacs.tty 83886142 ", "ERR 83886142 Timeout"},
       {"Pw-Tty-Timeout-6652"}},
  };
  start_on_terminal();
  for (const residue_row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& line : row.before) ASSERT_EQ(request(line), lines{"OK"}) << line;
    EXPECT_EQ(ask("GETPIN", row.keys, "PIN: "), row.answer);
    ASSERT_EQ(request("SETTIMEOUT 60"), lines{"OK"});
    ASSERT_EQ(request("NOP"), lines{"OK"});  // now blocked reading the next request
    for (const std::string& secret : row.secrets) expect_no_trace(program->pid(), secret);
  }
}

// With the meter on, each partial entry goes to the caller in an inquiry,
// and a generated passphrase comes back in one: neither leaves a trace.
TEST_F(TerminalResidue, NoTraceOfTheMeterOrTheGeneratedPassphrase) {
  const std::string typed = "Pw-Meter-8812x";
  const std::string generated = "Pw-Gen-Shown-3307";
  start_on_terminal();
  ASSERT_EQ(request("SETQUALITYBAR Strength:"), lines{"OK"});
  ASSERT_EQ(request("SETGENPIN New"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: [Ctrl-N: New] \n")) << tty.screen();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    tty.type(typed.substr(i, 1));
    const std::optional<std::string> inquiry = program->read_line();
    ASSERT_TRUE(inquiry && inquiry->rfind("INQUIRE QUALITY ", 0) == 0);
    program->send_line("D " + std::to_string(i));
    program->send_line("END");
    ASSERT_TRUE(tty.wait_for("] " + std::to_string(i))) << tty.screen();
  }
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D " + typed, "OK"}));

  ASSERT_EQ(request("SETGENPIN New"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: [Ctrl-N: New] \n")) << tty.screen();
  tty.type("\x0e");
  EXPECT_EQ(program->read_line(), "INQUIRE GENPIN");
  program->send_line("D " + generated);
  program->send_line("END");
  ASSERT_TRUE(tty.wait_for(generated)) << tty.screen();
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D " + generated, "OK"}));
  ASSERT_EQ(request("NOP"), lines{"OK"});  // now blocked reading the next request
  expect_no_trace(program->pid(), typed);
  expect_no_trace(program->pid(), generated);
}

}  // namespace
