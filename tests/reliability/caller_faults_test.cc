// Hostile and broken callers against the real program: random bytes,
// megabyte lines, NUL bytes, unfinished lines, and a caller that closes its
// end in the middle of a dialog. The program answers every complete request
// it reads, exactly once, keeps serving, and ends with status 0.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "reliability_fixture.h"
#include "veilgate_version.h"

namespace {

using CallerFaults = reliability_session;

// Whether the protocol answers `line` (without its LF): an over-long line
// and a line with a NUL always are; otherwise empty lines and comments are
// not.
bool is_answered(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 1000) return true;
  if (line.find('\0') != std::string::npos) return true;
  return !line.empty() && line[0] != '#';
}

// Writes `input` from another thread while the answers are read here, so
// that neither pipe fills up; returns every answer line.
lines feed_and_collect(child_process& program, const std::string& input, size_t answers) {
  std::thread writer([&] { program.send_raw(input); });
  lines got;
  while (got.size() < answers) {
    const std::optional<std::string> line = program.read_line(20000);
    if (!line) break;
    got.push_back(*line);
  }
  writer.join();
  return got;
}

TEST_F(CallerFaults, RandomBytesGetOneAnswerPerLine) {
  start();
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 2400);
  std::string input;
  size_t expected = 0;
  size_t line_count = 0;
  while (input.size() < (8u << 20)) {
    // Now and then a line of a megabyte and more.
    const size_t size =
        static_cast<size_t>(length(random)) + (line_count % 97 == 96 ? 1u << 20 : 0u);
    std::string line;
    for (size_t i = 0; i < size; ++i) {
      char c = static_cast<char>(byte(random));
      if (c == '\n') c = '\0';  // a second source of NULs
      line += c;
    }
    if (is_answered(line)) ++expected;
    input += line + "\n";
    ++line_count;
  }
  RecordProperty("bytes", std::to_string(input.size()));
  RecordProperty("lines", std::to_string(line_count));
  RecordProperty("answered", std::to_string(expected));
  const lines answers = feed_and_collect(*program, input, expected);
  ASSERT_EQ(answers.size(), expected) << line_count << " lines";
  for (const std::string& answer : answers) {
    // Random bytes are never a command the program knows.
    EXPECT_TRUE(answer == "ERR 83886355 Unknown command" || answer == "ERR 83886356 Syntax error" ||
                answer == "ERR 83886343 Line too long")
        << answer;
  }
  EXPECT_EQ(request("GETINFO version"), (lines{"D " VEILGATE_VERSION_STRING, "OK"}));
  EXPECT_TRUE(emacs->lines().empty());
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
}

TEST_F(CallerFaults, OverlongLinesOfEverySize) {
  struct row {
    const char* name;
    std::string line;
    lines answer;
  };
  const std::string desc = "SETDESC ";
  const row rows[] = {
      {"1000 bytes", desc + std::string(992, 'a'), {"OK"}},
      {"1000 bytes and CR", desc + std::string(992, 'a') + "\r", {"OK"}},
      {"1001 bytes", desc + std::string(993, 'a'), {"ERR 83886343 Line too long"}},
      {"1001 bytes, a CR within",
       desc + std::string(992, 'a') + "\r" + "b",
       {"ERR 83886343 Line too long"}},
      {"1002 bytes exactly fill the buffer",
       desc + std::string(994, 'a'),
       {"ERR 83886343 Line too long"}},
      {"a comment of 64 KiB",
       std::string("#").append(1 << 16, 'c'),
       {"ERR 83886343 Line too long"}},
      {"GETPIN and 8 MiB",
       std::string("GETPIN ").append(8u << 20, 'g'),
       {"ERR 83886343 Line too long"}},
      {"16 MiB", std::string(16u << 20, 'x'), {"ERR 83886343 Line too long"}},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const lines got = feed_and_collect(*program, r.line + "\n", r.answer.size());
    EXPECT_EQ(got, r.answer);
    EXPECT_EQ(request("NOP"), lines{"OK"});  // nothing of the line is left over
  }
  EXPECT_TRUE(emacs->lines().empty());  // no GETPIN was ever started
}

TEST_F(CallerFaults, NulBytes) {
  struct row {
    const char* name;
    std::string line;
  };
  using namespace std::string_literals;
  const row rows[] = {
      {"NUL alone", "\0"s},
      {"in a command word", "GET\0PIN"s},
      {"after a dialog command", "GETPIN\0"s},
      {"in an argument", "SETDESC first\0second"s},
      {"in a comment", "# note\0"s},
      {"in an option", "OPTION ttyname=/dev/\0pts/1"s},
      {"before CR", "NOP\0\r"s},
  };
  start();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(request(r.line), lines{"ERR 83886356 Syntax error"});
  }
  EXPECT_TRUE(emacs->lines().empty());  // neither a dialog nor a text reached Emacs
  EXPECT_EQ(request("GETINFO ttyinfo"), (lines{"D - - - - 0/0 2", "OK"}));
}

// An unfinished last line is dropped: no dialog starts for it.
TEST_F(CallerFaults, UnfinishedLineAtEndOfInput) {
  start();
  ASSERT_TRUE(program->send_raw("NOP\nGETPIN"));
  EXPECT_EQ(program->read_answer(), lines{"OK"});
  program->close_stdin();
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(program->read_line(100), std::nullopt);
  EXPECT_TRUE(emacs->lines().empty());
}

// The caller closes its input while the question is up in Emacs: nobody is
// left to take the answer, so the question is withdrawn at once ("CANCEL
// gone"), long before Emacs would answer, and the session ends.
TEST_F(CallerFaults, StdinClosedDuringTheDialog) {
  start();
  emacs->script("GETPIN", {"<sleep 8000>", "D Pw-Closed-Input", "OK"});
  ASSERT_TRUE(program->send_line("GETPIN"));
  ASSERT_TRUE(emacs->wait_for_lines(3));  // the question is up
  program->close_stdin();
  EXPECT_EQ(program->read_answer(3000),
            (lines{"S ERROR emacs.emacs 83886337 ", "ERR 83886337 General error"}));
  EXPECT_EQ(
      program->reason_comments(),
      lines{"veilgate-emacs: the caller closed its input; the question in Emacs is withdrawn"});
  EXPECT_EQ(program->wait_exit(3000), 0);
  ASSERT_TRUE(emacs->wait_for_lines(4));
  EXPECT_EQ(emacs->lines(),
            (lines{"SETTITLE veilgate-emacs", "SETPROMPT PIN:", "GETPIN", "CANCEL gone"}));
  EXPECT_EQ(program->stderr_text(),
            "veilgate-emacs: the caller closed its input; the question in Emacs is withdrawn\n");
}

// Requests that arrive while the question is up are the server's to read,
// not the watch's: they stay, are answered after the dialog, and an end of
// input behind them is the server's end of input, after the answer.
TEST_F(CallerFaults, RequestsDuringTheDialogAreKept) {
  start();
  emacs->script("GETPIN", {"<sleep 700>", "D Pw-Kept-Input", "OK"});
  ASSERT_TRUE(program->send_line("GETPIN"));
  ASSERT_TRUE(emacs->wait_for_lines(3));
  ASSERT_TRUE(program->send_line("GETINFO version"));
  program->close_stdin();
  EXPECT_EQ(program->read_answer(), (lines{"D Pw-Kept-Input", "OK"}));
  EXPECT_EQ(program->read_answer(), (lines{"D " VEILGATE_VERSION_STRING, "OK"}));
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_EQ(emacs->lines(), (lines{"SETTITLE veilgate-emacs", "SETPROMPT PIN:", "GETPIN"}));
  EXPECT_EQ(program->stderr_text(), "");
}

// The caller reads no answer: stdout is closed while Emacs is still asking
// and input has more requests. The passphrase cannot be written (EPIPE, not
// a signal), the session ends with a write error, status 0.
TEST_F(CallerFaults, StdoutClosedDuringTheDialog) {
  start();
  emacs->script("GETPIN", {"<sleep 300>", "D Pw-Nobody-Reads", "OK"});
  ASSERT_TRUE(program->send_raw("GETPIN\nNOP\nCONFIRM\n"));
  program->close_stdout();
  EXPECT_EQ(program->wait_exit(), 0);
  EXPECT_NE(program->stderr_text().find("Lunket processing failed: Write error"), std::string::npos)
      << program->stderr_text();
  // Nothing after the failed write reached Emacs as a dialog.
  for (const std::string& line : emacs->lines()) EXPECT_NE(line, "CONFIRM");
}

}  // namespace
