// The strength meter and the generate key of a new passphrase on a real
// pseudo-terminal, with the test as the caller that answers the program's
// inquiries: the meter's line as keys are typed one at a time, the rules
// unmet, a generated passphrase in the entry and in the answer, callers
// that refuse or never answer, and a window without the meter's row.
#include <gtest/gtest.h>

#include <string>

#include "terminal_fixture.h"

namespace {

using TerminalMeter = terminal_session;

const std::string GENERATED_SHOWN = "Generated: ";

// "Strength: [#####---------------] 25": the meter's line for `value`.
std::string meter_line(const std::string& label, int value) {
  const int clamped = value < 0 ? 0 : value > 100 ? 100 : value;
  const int filled = clamped * 20 / 100;
  return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(20 - filled), '-') + "] " + std::to_string(value);
}

// Each key typed alone: the program asks the caller for the entry so far,
// and the line shows each answer in turn; a negative one says the rules
// are not met. Keys typed together make one inquiry for the whole entry.
TEST_F(TerminalMeter, MeterShowsEachAnswerAsKeysAreTyped) {
  start_on_terminal();
  ASSERT_EQ(request("SETQUALITYBAR Strength:"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: \n")) << tty.screen();

  const struct {
    const char* key;
    const char* entry;  // as the inquiry carries it
    int answer;
  } steps[] = {
      {"a", "a", 10}, {"b", "ab", 35}, {"\x7f", "a", -4}, {" ", "a%20", 100}, {"c", "a%20c", 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.entry);
    tty.clear();
    tty.type(step.key);
    EXPECT_EQ(program->read_line(), std::string("INQUIRE QUALITY ") + step.entry);
    program->send_line("D " + std::to_string(step.answer));
    program->send_line("END");
    const std::string shown = meter_line("Strength:", step.answer);
    EXPECT_TRUE(tty.wait_for(shown)) << tty.screen();
    EXPECT_EQ(tty.screen().find("(the rules are not met)") != std::string::npos, step.answer < 0)
        << tty.screen();
  }

  // Three keys in one write: read before the caller is asked.
  tty.type("xyz");
  EXPECT_EQ(program->read_line(), "INQUIRE QUALITY a%20cxyz");
  program->send_line("D 77");
  program->send_line("END");
  EXPECT_TRUE(tty.wait_for(meter_line("Strength:", 77))) << tty.screen();
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D a cxyz", "OK"}));
  expect_modes_restored();

  // The meter lasts one question: the next shows none and asks nothing.
  EXPECT_EQ(ask("GETPIN", "plain\r", "PIN: "), (lines{"D plain", "OK"}));
  EXPECT_EQ(tty.screen().find("Strength:"), std::string::npos) << tty.screen();
}

// The generate key, named in the prompt with the caller's label, fills the
// entry and the repeat entry with the caller's passphrase, shown on its
// line until a key other than Enter takes it away with the entry.
TEST_F(TerminalMeter, GenerateKeyFillsTheEntry) {
  start_on_terminal();
  const struct {
    const char* name;
    const char* after;  // typed once the passphrase is shown
    lines answer;
  } cases[] = {
      {"Enter sends it", "\r", {"S PIN_REPEATED", "D gen-8Kq-w2", "OK"}},
      {"a key takes it away", "k\rk\r", {"S PIN_REPEATED", "D k", "OK"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (!program) start_on_terminal();
    ASSERT_EQ(request("SETGENPIN Make one"), lines{"OK"});
    ASSERT_EQ(request("SETREPEAT Again:"), lines{"OK"});
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: [Ctrl-N: Make one] \n")) << tty.screen();
    tty.type("old\x0e");
    EXPECT_EQ(program->read_line(), "INQUIRE GENPIN");
    program->send_line("D gen-8Kq-w2");
    program->send_line("END");
    ASSERT_TRUE(tty.wait_for(GENERATED_SHOWN + "gen-8Kq-w2")) << tty.screen();
    tty.clear();
    tty.type(row.after);
    EXPECT_EQ(program->read_answer(), row.answer);
    // Gone from the screen with the entry: erased in place.
    EXPECT_NE(tty.screen().find("\x1b[K"), std::string::npos) << tty.screen();
    expect_modes_restored();
  }
}

// A caller that cancels the inquiry, fails it or never answers: the line
// says why, the meter stays off for the question, and the question answers
// as usual. The caller that never answers comes last: the answer it owes
// would be taken for the next inquiry's.
TEST_F(TerminalMeter, CallerThatDoesNotAnswerLeavesTheQuestionUsable) {
  const struct {
    const char* name;
    std::vector<std::string> reply;
    const char* reason;
  } cases[] = {
      {"CAN", {"CAN"}, "No meter: the caller cancelled it"},
      {"an error", {"ERR 83886081 General error"}, "No meter: "},
      {"no answer in time", {}, "No meter: Timeout"},
  };
  start_on_terminal();
  // The generate key of a caller that cancels: the entry typed stays.
  ASSERT_EQ(request("SETGENPIN New"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("PIN: [Ctrl-N: New] \n")) << tty.screen();
  tty.type("kept\x0e");
  EXPECT_EQ(program->read_line(), "INQUIRE GENPIN");
  program->send_line("CAN");
  EXPECT_TRUE(tty.wait_for("New: the caller cancelled it")) << tty.screen();
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D kept", "OK"}));
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(request("SETQUALITYBAR Strength:"), lines{"OK"});
    tty.clear();
    program->send_line("GETPIN");
    ASSERT_TRUE(tty.wait_for("PIN: \n")) << tty.screen();
    tty.type("a");
    EXPECT_EQ(program->read_line(), "INQUIRE QUALITY a");
    for (const std::string& line : row.reply) program->send_line(line);
    EXPECT_TRUE(tty.wait_for(row.reason)) << tty.screen();
    tty.type("b");
    tty.type("c\r");
    EXPECT_EQ(program->read_answer(), (lines{"D abc", "OK"}));
    EXPECT_EQ(request("GETINFO version"), (lines{"D 1.2.0", "OK"}));
  }
}

// A window with no row to spare: the title and the prompt keep theirs,
// the meter and the generate key are left out, nothing is asked. A
// generated passphrase wider than the meter's row is not taken.
TEST_F(TerminalMeter, NoRoomLeavesTheMeterOut) {
  tty.resize(3, 40);
  start_on_terminal();
  ASSERT_EQ(request("SETTITLE Real title"), lines{"OK"});
  ASSERT_EQ(request("SETQUALITYBAR Strength:"), lines{"OK"});
  ASSERT_EQ(request("SETGENPIN Make one"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("Real title\nPIN: ")) << tty.screen();
  tty.type("a\x0e");
  tty.type("b\r");
  EXPECT_EQ(program->read_answer(), (lines{"D ab", "OK"}));
  EXPECT_EQ(tty.screen(), "\nReal title\nPIN: \n");

  // A generated passphrase wider than the row is not taken: the line says
  // why, the entry typed stays.
  tty.resize(4, 26);
  ASSERT_EQ(request("SETGENPIN Make one"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("Real title\nPIN: [Ctrl-N: Make one] \n")) << tty.screen();
  tty.type("typed\x0e");
  EXPECT_EQ(program->read_line(), "INQUIRE GENPIN");
  program->send_line("D wider-than-its-row");
  program->send_line("END");
  EXPECT_TRUE(tty.wait_for("Make one: too long")) << tty.screen();
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D typed", "OK"}));
  EXPECT_EQ(tty.screen().find("wider"), std::string::npos) << tty.screen();

  // One row more and the line is there.
  tty.resize(4, 40);
  ASSERT_EQ(request("SETQUALITYBAR Strength:"), lines{"OK"});
  tty.clear();
  program->send_line("GETPIN");
  ASSERT_TRUE(tty.wait_for("Real title\nPIN: \n")) << tty.screen();
  tty.type("a");
  EXPECT_EQ(program->read_line(), "INQUIRE QUALITY a");
  program->send_line("D 5");
  program->send_line("END");
  EXPECT_TRUE(tty.wait_for(meter_line("Strength:", 5))) << tty.screen();
  tty.type("\r");
  EXPECT_EQ(program->read_answer(), (lines{"D a", "OK"}));
}

}  // namespace
