// The server side of an inquiry, over real pipes: a test command ASK makes
// the inquiry and answers with the data it got.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "session.h"

namespace {

const std::string GREETING = "OK veilgate-emacs ready\n";

// How ASK inquires; set per case before the session starts.
struct ask_settings {
  long wait_ms = 2000;
  std::size_t capacity = 64;
};
ask_settings ask;

// ASK [argument]: inquires QUALITY with the argument, then sends the data
// it got back as a data line and OK, or fails with the inquiry's value.
error_value on_ask(lunket_context* ctx, char* line) {
  char argument[512];
  const std::size_t argument_length = std::strlen(line);
  std::memcpy(argument, line, argument_length);
  char data[256];
  std::size_t length = 99;
  const sys_deadline until = sys_deadline::after_milliseconds(ask.wait_ms);
  const error_value result =
      lunket_inquire(ctx, "QUALITY", argument, argument_length, until, data, ask.capacity, &length);
  if (result != 0) {
    EXPECT_EQ(length, 0u);
    return result;
  }
  EXPECT_EQ(data[length], '\0');
  lunket_send_data(ctx, data, length);
  return 0;
}

void register_ask(lunket_context* ctx) {
  lunket_register_command(ctx, "ASK", on_ask, nullptr);
}

server_options ask_server() {
  server_options options;
  options.configure = register_ask;
  return options;
}

class InquireTest : public ::testing::Test {
 protected:
  void SetUp() override { ask = {}; }
};

struct inquiry_case {
  const char* name;
  std::string input;   // the caller's lines, all sent at once
  std::string output;  // after the greeting
  std::size_t capacity = 64;
};

TEST_F(InquireTest, AnswersEndOrFailTheInquiry) {
  const inquiry_case cases[] = {
      {"one data line", "ASK\nD 42\nEND\n", "INQUIRE QUALITY\nD 42\nOK\n"},
      {"data lines joined and unescaped", "ASK\nD a%25b\nD %0Ac\n# a note\nEND\n",
       "INQUIRE QUALITY\nD a%25b%0Ac\nOK\n"},
      {"no data at all", "ASK\nEND\nNOP\n", "INQUIRE QUALITY\nOK\nOK\n"},
      {"the argument escaped for either decoding of +", "ASK a b+c%d\tz\nD 1\nEND\n",
       "INQUIRE QUALITY a%20b%2Bc%25d%09z\nD 1\nOK\n"},
      {"CAN", "ASK\nD 4\nCAN\nNOP\n", "INQUIRE QUALITY\nERR 83886179 Operation cancelled\nOK\n"},
      {"another command instead of an answer", "ASK\nNOP\nNOP\n",
       "INQUIRE QUALITY\nERR 83886354 Unexpected command\nOK\n"},
      {"too much data: the rest of the answer is not served",
       "ASK\nD 0123456789\nD more\nEND\nNOP\n", "INQUIRE QUALITY\nERR 83886147 Too large\nOK\n", 8},
      {"an answer line too long", "ASK\nD " + std::string(1200, 'x') + "\nEND\nNOP\n",
       "INQUIRE QUALITY\nERR 83886343 Line too long\nOK\n"},
      {"input ends in the answer", "ASK\nD 4\n", "INQUIRE QUALITY\nERR 83886350 Read error\n"},
      {"the inquiry line does not fit", "ASK a" + std::string(340, ' ') + "b\nNOP\n",
       "ERR 83886343 Line too long\nOK\n"},
  };
  for (const inquiry_case& c : cases) {
    SCOPED_TRACE(c.name);
    ask = {};
    ask.capacity = c.capacity;
    const transcript t = run_session(c.input, ask_server());
    EXPECT_EQ(t.output, GREETING + c.output);
    EXPECT_EQ(t.process_result, 0u);
  }
}

// A caller that answers after the deadline: the inquiry fails with the
// time-out, and the late answer is neither served as requests nor taken
// as the next inquiry's answer.
TEST_F(InquireTest, LateAnswerIsDroppedNotServed) {
  ask.wait_ms = 200;
  session s(ask_server());
  EXPECT_EQ(s.read_line(), GREETING);
  s.send("ASK\n");
  EXPECT_EQ(s.read_line(), "INQUIRE QUALITY\n");
  EXPECT_EQ(s.read_line(), "ERR 83886142 Timeout\n");
  s.send("D 11\nEND\nNOP\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  s.send("ASK\n");
  EXPECT_EQ(s.read_line(), "INQUIRE QUALITY\n");
  EXPECT_EQ(s.read_line(), "ERR 83886142 Timeout\n");
  s.send("ASK\n");
  EXPECT_EQ(s.read_line(), "INQUIRE QUALITY\n");
  // The first answer belongs to the inquiry that gave up, the second to this one.
  s.send("D 22\nEND\nD 33\nEND\n");
  EXPECT_EQ(s.read_line(), "D 33\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  s.close_input();
  EXPECT_EQ(s.finish().process_result, 0u);
}

// Answer lines that trickle in one at a time are read as they come.
TEST_F(InquireTest, AnswerInPieces) {
  session s(ask_server());
  EXPECT_EQ(s.read_line(), GREETING);
  s.send("ASK\n");
  EXPECT_EQ(s.read_line(), "INQUIRE QUALITY\n");
  s.send("D 1");
  s.send("7\nE");
  s.send("ND\n");
  EXPECT_EQ(s.read_line(), "D 17\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  s.close_input();
  EXPECT_EQ(s.finish().process_result, 0u);
}

}  // namespace
