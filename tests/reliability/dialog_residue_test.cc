// Passphrases leave no trace in the running program after dialogs that end
// in other ways than a plain success: with a repeat, cancelled, timed out
// (also with a late answer), cut off, oversized, and followed by RESET. Each
// time the program is scanned while it waits for its next request.
#include <gtest/gtest.h>

#include <string>

#include "reliability_fixture.h"

namespace {

using DialogResidue = reliability_session;

struct residue_row {
  const char* name;
  lines before;             // requests before GETPIN (each answered OK)
  lines emacs_reply;        // what the stand-in answers to GETPIN
  std::string answer_last;  // the last line the caller receives
  lines secrets;            // what must not be found afterwards (raw and escaped)
  lines after;              // requests after GETPIN (each answered OK)
};

TEST_F(DialogResidue, NoTraceAfterEachKindOfEnd) {
  const std::string repeated = "Pw-Repeat%Twice\r\n-5018";
  const std::string flood_line = "D Pw-Flood-9127-" + std::string(300, 'f');
  const residue_row rows[] = {
      {"with SETREPEAT",
       {"SETREPEAT Again:", "SETREPEATERROR Mismatch"},
       data_reply(escape_data(repeated)),
       "OK",
       {repeated, escape_data(repeated)},
       {}},
      {"cancelled after data",
       {},
       {"D Pw-Cancelled-2231", "ERR 83886179 Operation cancelled"},
       "ERR 83886179 Operation cancelled",
       {"Pw-Cancelled-2231"},
       {}},
      {"timed out halfway through a line",
       {"SETTIMEOUT 1"},
       {"D Pw-Timeout-Head-3391", "<raw>D Pw-Timeout-Tail-3391", "<sleep 3000>"},
       "ERR 83886142 Timeout",
       {"Pw-Timeout-Head-3391", "Pw-Timeout-Tail-3391"},
       {"SETTIMEOUT 60"}},
      {"Emacs gone halfway through a line",
       {},
       {"D Pw-Gone-Head-6625", "<raw>D Pw-Gone-Tail-6625", "<close>"},
       "ERR 83886337 General error",
       {"Pw-Gone-Head-6625", "Pw-Gone-Tail-6625"},
       {}},
      {"answer larger than the answer buffer",
       {},
       {"<repeat 40>" + flood_line, "OK"},
       "ERR 83886337 General error",
       {flood_line.substr(2, 40)},
       {}},
      {"followed by RESET",
       {"SETDESC key", "SETKEYINFO n/0123"},
       {"D Pw-Reset-8841", "OK"},
       "OK",
       {"Pw-Reset-8841"},
       {"RESET"}},
  };
  start();
  for (const residue_row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& line : row.before) ASSERT_EQ(request(line), lines{"OK"}) << line;
    emacs->script("GETPIN", row.emacs_reply);
    const lines answer = request("GETPIN");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), row.answer_last);
    for (const std::string& line : row.after) ASSERT_EQ(request(line), lines{"OK"}) << line;
    ASSERT_EQ(request("NOP"), lines{"OK"});  // now blocked reading the next request
    expect_no_trace(program->pid(), row.secrets);
  }
}

// The stand-in answers only after the time-out: by then the program has
// dropped that connection, so the late passphrase is never read, never
// handed to the next dialog, and not found in memory.
TEST_F(DialogResidue, LateAnswerAfterTimeOut) {
  start();
  ASSERT_EQ(request("SETTIMEOUT 1"), lines{"OK"});
  emacs->script("GETPIN", {"<sleep 2500>", "D Pw-Late-Answer-7730", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"S ERROR emacs.emacs 83886142 ", "ERR 83886142 Timeout"}));
  ASSERT_EQ(request("SETTIMEOUT 10"), lines{"OK"});
  emacs->script("GETPIN", {"D Pw-Next-Dialog-1203", "OK"});
  EXPECT_EQ(request("GETPIN"), (lines{"D Pw-Next-Dialog-1203", "OK"}));
  ASSERT_EQ(request("NOP"), lines{"OK"});
  expect_no_trace(program->pid(), {"Pw-Late-Answer-7730", "Pw-Next-Dialog-1203"});
}

// Fresh programs, one dialog each. The first call of memcpy in the program
// copies the passphrase out of the reply (src/emacs/emacs_reply.cc,
// handle_line()); memchr and strlen have just loaded the reply's bytes into
// the vector registers, and a lazily bound memcpy would have the dynamic
// linker save those registers below the current stack frame, outside every
// wiped buffer. Whether later calls overwrite that spot varies from run to
// run, hence many runs.
//
// The program is linked to bind every symbol at start-up ("-z now"), so the
// runs must be clean without help from the environment as well as with it.
class LazyBinding : public reliability_session {
 protected:
  // Runs `runs` programs and returns how many held the passphrase afterwards.
  int runs_with_residue(int runs, const child_process::env_changes& env) {
    const std::string secret = "Pw-Spill%Check-4242-x";
    int dirty = 0;
    for (int run = 0; run < runs; ++run) {
      program.reset();
      emacs.reset();
      emacs = std::make_unique<stand_in_emacs>(tmp.path());
      launch({}, env);
      EXPECT_EQ(program->read_line(), "OK veilgate-emacs ready");
      emacs->script("GETPIN", data_reply(escape_data(secret)));
      EXPECT_EQ(request("GETPIN").back(), "OK");
      EXPECT_EQ(request("NOP"), lines{"OK"});
      bool found = false;
      for (const std::string& piece : {escape_data(secret).substr(0, 12), secret.substr(12)}) {
        found = found || !scan_process_memory(program->pid(), piece).empty();
      }
      dirty += found ? 1 : 0;
    }
    return dirty;
  }
};

TEST_F(LazyBinding, ProgramWithoutBindingHintsLeavesNoTrace) {
  EXPECT_EQ(runs_with_residue(100, {{"LD_BIND_NOW", std::nullopt}}), 0);
}

TEST_F(LazyBinding, BoundAtStartUpLeavesNoTrace) {
  EXPECT_EQ(runs_with_residue(100, {{"LD_BIND_NOW", "1"}}), 0);
}

}  // namespace
