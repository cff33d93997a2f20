// Golden transcripts of whole sessions over real pipes.
#include <string>

#include <gtest/gtest.h>

#include "session.h"

namespace {

const std::string GREETING = "OK veilgate-emacs ready\n";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_test_state(); }
};

struct golden {
  const char* name;
  std::string input;
  std::string output;  // after the greeting
};

TEST_F(SessionTest, GoldenTranscripts) {
  const golden cases[] = {
      {"example session",
       "OPTION ttyname=/dev/pts/3\nSETDESC Enter the passphrase for%0Athe key 'work'\n"
       "GETPIN\nBYE\n",
       "OK\nOK\nS PIN_REPEATED\nD correct horse%25battery\nOK\nOK\n"},
      {"built-ins answered by the library", "NOP\nCANCEL\nAUTH\nnop\nNop with an argument\n",
       "OK\nOK\nOK\nOK\nOK\n"},
      {"END, INPUT and OUTPUT", "END\nINPUT\nOUTPUT\n",
       "ERR 83886354 Unexpected command\nERR 83886149 Not implemented\n"
       "ERR 83886149 Not implemented\n"},
      {"unknown command", "GETPASSWORD\nSETDESCX x\n",
       "ERR 83886355 Unknown command\nERR 83886355 Unknown command\n"},
      {"handler error becomes ERR", "FAIL\n", "ERR 83886179 Operation cancelled\n"},
      {"comments and empty lines get no answer", "# a comment\n\n#\n\r\nNOP\n", "OK\n"},
      {"CRLF line ends", "NOP\r\nECHO x\r\n", "OK\nD x\nOK\n"},
      {"CR not before LF stays", "ECHO a\rb\n", "D a%0Db\nOK\n"},
      {"NUL byte is a syntax error", std::string("SETDESC a\0b\nNOP\n", 16),
       "ERR 83886356 Syntax error\nOK\n"},
      {"NUL in a comment is a syntax error too", std::string("#\0\n", 3),
       "ERR 83886356 Syntax error\n"},
      {"line of blanks has no command word", "   \n\tNOP\n",
       "ERR 83886356 Syntax error\nERR 83886356 Syntax error\n"},
      {"partial last line is dropped", "NOP\nNOP", "OK\n"},
      {"status lines", "STATUS 42 of 100\nSTATUS\nSTATUS   \n",
       "S PROGRESS 42 of 100\nOK\nS PROGRESS\nOK\nS PROGRESS\nOK\n"},
      {"data escaping", "ECHO 100% sure\n", "D 100%25 sure\nOK\n"},
      {"BYE ends the connection, later lines unread", "BYE\nNOP\n", "OK\n"},
      {"bye in lower case", "bye\nNOP\n", "OK\n"},
      {"flag 6 closes after the answer", "CLOSE\nNOP\n", "OK\n"},
      {"flag 6 with an error answer", "CLOSE fail\nNOP\n",
       "ERR 83886278 Operation fully cancelled\n"},
      {"OPTION errors", "OPTION bad=1\nOPTION\nOPTION =x\nOPTION --\n",
       "ERR 83886254 Unknown option\nERR 83886356 Syntax error\nERR 83886356 Syntax error\n"
       "ERR 83886356 Syntax error\n"},
  };
  for (const golden& c : cases) {
    SCOPED_TRACE(c.name);
    reset_test_state();
    const transcript t = run_session(c.input);
    EXPECT_EQ(t.output, GREETING + c.output);
    EXPECT_EQ(t.accept_result, 0u);
    EXPECT_EQ(t.process_result, 0u);
    EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
  }
}

TEST_F(SessionTest, DefaultGreeting) {
  server_options options;
  // With no text set, the library greets with its own.
  options.hello = nullptr;
  EXPECT_EQ(run_session("", options).output, "OK Lunket server ready\n");
}

TEST_F(SessionTest, ArgumentsReachHandlerAsSent) {
  const transcript t = run_session(
      "SETDESC plain\nSETDESC  \t two blanks, trailing stay  \nSETDESC\nsetdesc lower\n"
      "SetDesc\tmixed\n");
  EXPECT_EQ(t.output, GREETING + "OK\nOK\nOK\nOK\nOK\n");
  // The blanks between command word and argument are skipped, however many, but trailing ones
  // stay. A command without an argument hands its handler an empty string.
  const std::vector<std::string> want = {"plain", "two blanks, trailing stay  ", "", "lower",
                                         "mixed"};
  EXPECT_EQ(state.args, want);
}

TEST_F(SessionTest, OptionSpellingsReachHandlerAlike) {
  const transcript t = run_session(
      "OPTION a=b\nOPTION --a=b\nOPTION a b\nOPTION a = b\noption   --a\t=\tb  \n"
      "OPTION flag\nOPTION key=\nOPTION k=v=w x\n");
  EXPECT_EQ(t.output, GREETING + "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n");
  // Five spellings give the same pair. In "k=v=w x" only the first '=' separates; the later '='
  // and the blank stay in the value.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", "b"}, {"a", "b"},   {"a", "b"},  {"a", "b"},
      {"a", "b"}, {"flag", ""}, {"key", ""}, {"k", "v=w x"}};
  EXPECT_EQ(state.options, want);
}

TEST_F(SessionTest, ResetCallsResetHandler) {
  EXPECT_EQ(run_session("RESET\nreset\n").output, GREETING + "OK\nOK\n");
  EXPECT_EQ(state.reset_calls, 2);

  // A second session follows within the same test, so the count has to start again for the 1 below
  // to hold.
  reset_test_state();
  state.reset_result = make_error(ERR_GENERAL);
  EXPECT_EQ(run_session("RESET\n").output, GREETING + "ERR 83886337 General error\n");
  EXPECT_EQ(state.reset_calls, 1);
}

// The first seven names follow the order of the calls in register_test_commands; a command added
// or moved there changes this text.
TEST_F(SessionTest, HelpListsRegisteredThenBuiltins) {
  EXPECT_EQ(run_session("HELP\n").output,
            GREETING +
                "# SETDESC\n# ECHO\n# STATUS\n# FAIL\n# GETPIN\n# SENDBUF\n# CLOSE\n"
                "# NOP\n# CANCEL\n# AUTH\n# BYE\n# RESET\n# OPTION\n# HELP\n# END\n"
                "# INPUT\n# OUTPUT\nOK\n");
}

error_value on_own_nop(lunket_context* ctx, char*) {
  return lunket_write_status(ctx, "OWN", "nop");
}
// This handler and the next are registered under names that differ only in case, so the status
// text is what shows which of them ran.
error_value on_exact_upper(lunket_context* ctx, char*) {
  return lunket_write_status(ctx, "MATCH", "upper");
}
error_value on_exact_lower(lunket_context* ctx, char*) {
  return lunket_write_status(ctx, "MATCH", "lower");
}

TEST_F(SessionTest, RegisteredCommandsTakePrecedence) {
  server_options options;
  // A configure function replaces register_test_commands altogether, which is why HELP lists just
  // these three before the built-ins. NOP shows up once, as the registered one.
  options.configure = [](lunket_context* ctx) {
    lunket_register_command(ctx, "NOP", on_own_nop, nullptr);
    lunket_register_command(ctx, "Word", on_exact_upper, nullptr);
    lunket_register_command(ctx, "word", on_exact_lower, nullptr);
  };
  const transcript t = run_session("NOP\nnop\nword\nWord\nWORD\nHELP\n", options);
  EXPECT_EQ(t.output, GREETING +
                          "S OWN nop\nOK\nS OWN nop\nOK\n"          // built-in NOP is hidden
                          "S MATCH lower\nOK\nS MATCH upper\nOK\n"  // exact match first
                          "S MATCH upper\nOK\n"  // else the first without regard to case
                          "# NOP\n# Word\n# word\n# CANCEL\n# AUTH\n# BYE\n# RESET\n"
                          "# OPTION\n# HELP\n# END\n# INPUT\n# OUTPUT\nOK\n");
}

TEST_F(SessionTest, LineLengthLimit) {
  const std::string arg995(995, 'x');
  // "ECHO " is 5 bytes and the argument 995. The line end does not count towards the 1000, so CRLF
  // is accepted here as well.
  const std::string line1000 = "ECHO " + arg995;  // exactly 1000 bytes
  ASSERT_EQ(line1000.size(), 1000u);
  struct row {
    const char* name;
    std::string input;
    std::string output;
  };
  // Each over-long line gets exactly one ERR, and the NOP behind it still gets its OK, so the rest
  // is dropped up to the LF. The length is judged before the content: neither a NUL nor a leading
  // '#' changes the answer.
  const row rows[] = {
      {"1000 bytes are accepted", line1000 + "\nNOP\n", "D " + arg995 + "\nOK\nOK\n"},
      {"1000 bytes and CRLF are accepted", line1000 + "\r\nNOP\n", "D " + arg995 + "\nOK\nOK\n"},
      {"1001 bytes are rejected once", line1000 + "y\nNOP\n", "ERR 83886343 Line too long\nOK\n"},
      {"1001 bytes and CRLF", line1000 + "y\r\nNOP\n", "ERR 83886343 Line too long\nOK\n"},
      {"1002 bytes", line1000 + "yy\nNOP\n", "ERR 83886343 Line too long\nOK\n"},
      {"1003 bytes", line1000 + "yyy\nNOP\n", "ERR 83886343 Line too long\nOK\n"},
      {"a megabyte line", "ECHO " + std::string(1 << 20, 'm') + "\nNOP\n",
       "ERR 83886343 Line too long\nOK\n"},
      {"a long line that holds a NUL", std::string(1500, 'a') + std::string(1, '\0') + "\nNOP\n",
       "ERR 83886343 Line too long\nOK\n"},
      {"an over-long line cut off by end of input", std::string(5000, 'z'),
       "ERR 83886343 Line too long\n"},
      {"an over-long comment", std::string("#").append(1200, 'c') + "\nNOP\n",
       "ERR 83886343 Line too long\nOK\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const transcript t = run_session(r.input);
    EXPECT_EQ(t.output, GREETING + r.output);
    EXPECT_EQ(t.process_result, 0u);
  }
}

// The input is 4390 bytes sent in one go, so a read can end in the middle of a line as well as
// bring many at once; the answers must still come complete and in order.
TEST_F(SessionTest, ManyLinesInOneRead) {
  std::string input;
  std::string output;
  for (int i = 0; i < 500; ++i) {
    input += "ECHO " + std::to_string(i) + "\n";
    output += "D " + std::to_string(i) + "\nOK\n";
  }
  EXPECT_EQ(run_session(input).output, GREETING + output);
}

TEST_F(SessionTest, StatusLinesAreCutTo1000Bytes) {
  const std::string text(993, 's');  // "STATUS " + 993 = a 1000-byte request
  const transcript t = run_session("STATUS " + text + "\n");
  // "S PROGRESS " is 11 bytes, so the full line would have 1004; the cut leaves 989 of the 993
  // bytes of text. The LF comes on top of the 1000.
  const std::string status = ("S PROGRESS " + text).substr(0, 1000);
  EXPECT_EQ(t.output, GREETING + status + "\nOK\n");
}

TEST_F(SessionTest, DataLinesSplitAtThousandBytes) {
  struct row {
    const char* name;
    std::string data;
    std::size_t chunk;
    std::string output;
  };
  const std::string a995(995, 'a');
  const std::string a996(996, 'a');
  const std::string a997(997, 'a');
  const std::string a998(998, 'a');
  // "D " takes 2 of the 1000 bytes, which leaves 998. An escape is 3 bytes and is never split: 2 +
  // 995 + 3 = 1000 still fits, 2 + 996 + 3 = 1001 moves the whole escape to the next line. For the
  // 334 percent signs, 2 + 332 * 3 = 998 has no room for another, so two are left over.
  const row rows[] = {
      {"998 bytes fill one line exactly", a998, 0, "D " + a998 + "\n"},
      {"999 bytes take a second line", a998 + "b", 0, "D " + a998 + "\nD b\n"},
      {"byte by byte, same split", a998 + "b", 1, "D " + a998 + "\nD b\n"},
      {"an escape that ends exactly at 1000", a995 + "%", 0, "D " + a995 + "%25\n"},
      {"an escape that would take it to 1001", a996 + "%", 0, "D " + a996 + "\nD %25\n"},
      {"an escape that would take it to 1002", a997 + "\n", 0, "D " + a997 + "\nD %0A\n"},
      {"an escape after a full line", a998 + "\r", 0, "D " + a998 + "\nD %0D\n"},
      {"only escapes", std::string(334, '%'), 0,
       "D " +
           [] {
             std::string s;
             for (int i = 0; i < 332; ++i) s += "%25";
             return s;
           }() +
           "\nD %25%25\n"},
      {"no bytes", "", 0, ""},
      {"other bytes are not escaped", std::string("\x01\xff+ \t#", 6), 0,
       std::string("D \x01\xff+ \t#\n", 9)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_test_state();
    state.data = r.data;
    // A chunk of 1 makes a library call per byte; the same split as with one call shows that the
    // lines depend on the bytes gathered and not on the calls.
    state.chunk = r.chunk;
    EXPECT_EQ(run_session("SENDBUF\n").output, GREETING + r.output + "OK\n");
  }
}

// "ab" and "cd" come out as one line because data is held back until something forces it out. The
// call with no data does that, and "ef" then starts a new line.
error_value on_two_flushes(lunket_context* ctx, char*) {
  lunket_send_data(ctx, "ab", 2);
  lunket_send_data(ctx, "cd", 2);
  lunket_send_data(ctx, nullptr, 0);
  lunket_send_data(ctx, nullptr, 0);  // nothing pending: nothing written
  lunket_send_data(ctx, "ef", 2);
  lunket_write_status(ctx, "MIDDLE", "x");  // pending data goes out first
  lunket_send_data(ctx, "gh", 2);
  return make_error(ERR_GENERAL);  // and before the final ERR too
}

TEST_F(SessionTest, PendingDataGoesOutBeforeOtherLines) {
  server_options options;
  options.configure = [](lunket_context* ctx) {
    lunket_register_command(ctx, "X", on_two_flushes, nullptr);
  };
  EXPECT_EQ(run_session("X\n", options).output,
            GREETING + "D abcd\nD ef\nS MIDDLE x\nD gh\nERR 83886337 General error\n");
}

TEST_F(SessionTest, InteractiveExchange) {
  session s;
  EXPECT_EQ(s.read_line(), GREETING);
  s.send("SETDESC one\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  s.send("SETD");  // a line in pieces
  s.send("ESC two\r");
  s.send("\nGETPIN\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  EXPECT_EQ(s.read_line(), "S PIN_REPEATED\n");
  EXPECT_EQ(s.read_line(), "D correct horse%25battery\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  s.send("BYE\n");
  EXPECT_EQ(s.read_line(), "OK\n");
  EXPECT_EQ(s.read_all(), "");
  const transcript t = s.finish();
  EXPECT_EQ(t.process_result, 0u);
  EXPECT_EQ(t.second_accept, make_error(ERR_EOF));
  EXPECT_EQ(state.args, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
