// Reading option files: each row is a file's text and the results of the
// calls up to OPT_END, each with the line counter after the call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "argparse/argparse.h"
#include "argparse/option_file.h"
#include "child_process.h"
#include "parse_helpers.h"

namespace {

// Rows end at the entry with id 0. Id 300 is no printable character, so its result is described as
// "300" and not as a quoted letter. Row 'x' has no long name, and as option files match on long
// names, the line "x" gives err-2. The "skipped" row is consumed with or without a value and
// yields no result.
const option_spec TABLE[] = {
    {'v', "verbose", ARG_NONE, nullptr},
    {'o', "output", ARG_STRING, nullptr},
    {'l', "level", ARG_INT | ARG_OPTIONAL, nullptr},
    {'c', "count", ARG_INT, nullptr},
    {'s', "skipped", ARG_STRING | SPEC_IGNORE, nullptr},
    {300, "name", ARG_STRING | ARG_OPTIONAL, nullptr},
    {'x', nullptr, ARG_NONE, nullptr},
    {0, nullptr, 0, nullptr},
};
// The flag on the end row, not on an option, changes how an unknown keyword is answered: err-7
// here where TABLE gives err-2.
const option_spec COMMANDS[] = {{'v', "verbose", ARG_NONE, nullptr},
                                {0, nullptr, SPEC_COMMANDS, nullptr}};
// With SPEC_IGNORE on the end row, lines with unknown keywords give no result at all, but they
// still advance the line counter. Even "alias" and "alias x", which are errors with TABLE, are
// passed over.
const option_spec SKIP_UNKNOWN[] = {{'v', "verbose", ARG_NONE, nullptr},
                                    {0, nullptr, SPEC_IGNORE, nullptr}};

// A scratch directory that is removed with its files.
class TempDir {
 public:
  TempDir() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the directory would be created directly under the
    // root.
    std::string pattern = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    // mkdtemp() replaces the six X characters in place, so the pattern has to be a writable buffer
    // that ends with them.
    pattern += "/argparse-test-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    // rmdir() removes only an empty directory, so the files have to go first. Only files made by
    // write() are known here; another file put into the directory would keep it alive.
    for (const auto& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string write(const std::string& content) {
    // The number of files written so far makes the name unique: opts0, then opts1. This relies on
    // the push_back() below, without which the next call would overwrite the same file.
    std::string file = path_ + "/opts" + std::to_string(files_.size());
    std::FILE* fp = std::fopen(file.c_str(), "w");
    // Writes exactly the given bytes and adds no newline, which the rows about an unterminated
    // last line depend on.
    std::fwrite(content.data(), 1, content.size(), fp);
    std::fclose(fp);
    files_.push_back(file);
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Text values are the caller's to keep or release.
void release_value(parse_state& state) {
  // Only options (ids above 0) with a text value have something to free. Type 0 means that no
  // value was given, and the three number types hold no pointer, so passing their value to free()
  // would be undefined.
  if (state.result_id > 0 && state.value_type != 0 && state.value_type != ARG_INT &&
      state.value_type != ARG_LONG && state.value_type != ARG_ULONG) {
    std::free(state.value.as_text);
  }
}

// Results of every call through the final "end" (or the 30th call), each
// as describe_result() plus "@" and the line counter.
std::vector<std::string> read_all(std::FILE* fp, parse_state& state, const option_spec* table) {
  std::vector<std::string> results;
  // The counter belongs to the caller and must keep its value between calls, as the parser
  // advances it from where the previous call left it.
  unsigned line = 0;
  // The limit turns a parser that never reaches the end into a failed comparison instead of a
  // hanging test.
  for (int calls = 0; calls < 30; ++calls) {
    const int result = parse_option_file(fp, "opts", &line, state, table);
    // The description copies the text, so it has to be made before release_value() frees it.
    results.push_back(describe_result(state) + "@" + std::to_string(line));
    release_value(state);
    // A read error also stops the loop, because the next call on the same stream would report it
    // again and fill the results up to the limit.
    if (result == OPT_END || result == OPT_ERR_READ) break;
  }
  return results;
}

std::vector<std::string> read_text(const std::string& content, const option_spec* table) {
  TempDir dir;
  std::FILE* fp = std::fopen(dir.write(content).c_str(), "r");
  // Reading from a file takes nothing from an argument vector, so a count of 0 is enough and
  // vector_ref stays null. The state keeps a pointer to this local, which therefore has to live as
  // long as the calls go on.
  int count = 0;
  parse_state state{};
  state.count_ref = &count;
  std::vector<std::string> results = read_all(fp, state, table);
  std::fclose(fp);
  // Checked for each row: whatever names "ignore-invalid-option" collected must be gone once the
  // end was returned.
  EXPECT_EQ(state.ignore_list, nullptr);
  return results;
}

// A row may leave out the last member and then uses TABLE. The table is held by pointer, so a
// local table must outlive the check_cases() call.
struct file_case {
  const char* name;
  std::string content;
  std::vector<std::string> results;
  const option_spec* table = TABLE;
};

// Each row gets its own file, state and line counter, so neither an ignore list nor a count
// carries over to the next row. The trace puts the row's name into a failure message.
void check_cases(const std::vector<file_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_text(c.content, c.table), c.results);
  }
}

// The counter goes up when a newline is read, not when a line begins. In "verbose\noutput x" the
// second result is therefore still "@1", and an unknown last keyword is "@1" without and "@2" with
// its newline. Skipped lines count as well: "verbose" after two blank lines and two comments is
// "@5". After an error the rest of that line is dropped and the next call starts with the
// following line.
TEST(OptionFile, LinesCommentsAndKeywords) {
  check_cases({
      {"empty file", "", {"end@0"}},
      {"blank lines and comments are passed over",
       "\n  \t\n# comment\n   # indented comment\nverbose\n# end\n",
       {"'v'@5", "end@6"}},
      {"trailing blanks after a keyword", "verbose   \t\n", {"'v'@1", "end@1"}},
      {"# behind a keyword belongs to it", "verbose#x\nverbose\n", {"err-2@1", "'v'@2", "end@2"}},
      {"carriage return is white space", "verbose\r\n", {"'v'@1", "end@1"}},
      {"no abbreviations", "verb\n", {"err-2@1", "end@1"}},
      {"short-only rows cannot be used", "x\n", {"err-2@1", "end@1"}},
      {"unknown, then the next line", "bogus 1 2\nverbose\n", {"err-2@1", "'v'@2", "end@2"}},
      {"unknown in a command table", "bogus 1\nverbose\n", {"err-7@1", "'v'@2", "end@2"}, COMMANDS},
      {"unknown keywords skipped by the table",
       "bogus\nbogus 1\nalias\nalias x\nverbose\n",
       {"'v'@5", "end@5"},
       SKIP_UNKNOWN},
      {"skipped option with and without value",
       "skipped\nskipped some value\nverbose\n",
       {"'v'@3", "end@3"}},
      {"last line without newline", "verbose\noutput x", {"'v'@1", "'o':text=x@1", "end@1"}},
      {"error on the last line without newline", "verbose\nbogus", {"'v'@1", "err-2@1", "end@1"}},
      {"error on the last line with newline", "verbose\nbogus\n", {"'v'@1", "err-2@2", "end@2"}},
  });
}

// Blanks around a value are removed, those inside it stay. One opening quote is dropped, and a
// closing quote goes only together with an opening one: abc" keeps its quote, "abc loses it.
// Backslashes are ordinary characters. Numbers take the leading digits, so 12abc gives 12, while
// 99999999999 does not fit an int and gives err-12. An optional value that is missing, or is only
// blanks, leaves the option without a value; a required one gives err-3.
TEST(OptionFile, Values) {
  check_cases({
      {"inner blanks kept", "output   hello  world  \n", {"'o':text=hello  world@1", "end@1"}},
      {"quotes dropped, inner blanks kept",
       "output   \"  quoted  \"  \n",
       {"'o':text=  quoted  @1", "end@1"}},
      {"a lone quote is empty", "output \"\n", {"'o':text=@1", "end@1"}},
      {"only a closing quote stays", "output abc\"\n", {"'o':text=abc\"@1", "end@1"}},
      {"only an opening quote goes", "output \"abc\n", {"'o':text=abc@1", "end@1"}},
      {"no escapes", "output \"a\\\"b\"\n", {"'o':text=a\\\"b@1", "end@1"}},
      {"# inside a value", "output a # b\n", {"'o':text=a # b@1", "end@1"}},
      {"required value missing", "output\n", {"err-3@1", "end@1"}},
      {"required value missing, blanks", "output   \n", {"err-3@1", "end@1"}},
      {"optional value missing", "level\nlevel  \nname\n", {"'l'@1", "'l'@2", "300@3", "end@3"}},
      {"optional value given", "level 7\n", {"'l':int=7@1", "end@1"}},
      {"value not wanted", "verbose yes\nverbose\n", {"err-6@1", "'v'@2", "end@2"}},
      {"number with trailing text", "count 12abc\n", {"'c':int=12@1", "end@1"}},
      {"quoted number with a blank", "count \" 5\"\n", {"'c':int=5@1", "end@1"}},
      {"number out of range", "count 99999999999\nverbose\n", {"err-12@1", "'v'@2", "end@2"}},
  });
}

TEST(OptionFile, LongValuesAndKeywords) {
  const std::string k99(99, 'k');
  const std::string k100(100, 'k');
  // The row points into k99, so that string has to stay alive and unchanged until check_cases()
  // has returned.
  const option_spec table[] = {{'k', k99.c_str(), ARG_STRING | ARG_OPTIONAL, nullptr},
                               {'v', "verbose", ARG_NONE, nullptr},
                               {0, nullptr, 0, nullptr}};
  std::vector<file_case> cases = {
      {"keyword of 99 alone", k99 + "\n", {"'k'@1", "end@1"}, table},
      {"keyword of 99 with value", k99 + " v\n", {"'k':text=v@1", "end@1"}, table},
      {"keyword of 100", k100 + " v\nverbose\n", {"err-4@1", "'v'@2", "end@2"}, table},
      {"keyword of 100 alone", k100 + "\nverbose\n", {"err-4@1", "'v'@2", "end@2"}, table},
  };
  // Values around the keyword buffer and the growth steps of the value buffer.
  for (std::size_t length : {98U, 99U, 100U, 149U, 150U, 151U, 200U, 300U, 1000U}) {
    std::string value;
    // A repeating alphabet shows a lost, doubled or swapped character at a buffer edge, which a
    // run of one letter could hide. For example, index 99 holds 'v' and index 100 holds 'w'.
    for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
    // The "verbose" line behind the value shows that reading stopped exactly at the newline and
    // left nothing over for the next call.
    cases.push_back({"long value",
                     "output " + value + "\nverbose\n",
                     {"'o':text=" + value + "@1", "'v'@2", "end@2"}});
  }
  check_cases(cases);
}

// The "ignore-invalid-option" line gives no result itself; it adds its names to a list, and later
// unknown keywords on that list are skipped along with their values. Names known to the table keep
// their normal handling, so a listed "output" without a value is still err-3. An overlong name is
// dropped as a whole: its tail "zz" must not become a name of its own, hence err-2 for the line
// "zz".
TEST(OptionFile, IgnoreInvalidOption) {
  const std::string n99(99, 'n');
  check_cases({
      {"named keywords are skipped",
       "ignore-invalid-option bogus  other\nbogus 1\nother\nverbose\n",
       {"'v'@4", "end@4"}},
      {"list lasts for the rest of the file",
       "ignore-invalid-option bogus\nverbose\nbogus\n",
       {"'v'@2", "end@3"}},
      {"list without names",
       "ignore-invalid-option\nignore-invalid-option   \nverbose\n",
       {"'v'@3", "end@3"}},
      {"known keywords are not affected",
       "ignore-invalid-option verbose output\nverbose\noutput\n",
       {"'v'@2", "err-3@3", "end@3"}},
      {"name of 99", "ignore-invalid-option " + n99 + "\n" + n99 + " x\n", {"end@2"}},
      {"name of 101 is dropped whole",
       "ignore-invalid-option " + n99 + "zz\nzz\n",
       {"err-2@2", "end@2"}},
      {"list on the last line without newline",
       "verbose\nignore-invalid-option a",
       {"'v'@1", "end@2"}},
      {"repeated names", "ignore-invalid-option a a\nignore-invalid-option a b\na\nb\n", {"end@4"}},
  });
}

TEST(OptionFile, ListIsEmptiedAtTheEndOfTheFile) {
  TempDir dir;
  std::FILE* fp = std::fopen(dir.write("ignore-invalid-option a b\nverbose\n").c_str(), "r");
  int count = 0;
  parse_state state{};
  state.count_ref = &count;
  unsigned line = 0;
  // One call reads both lines: the first fills the list without a result, the second returns 'v'.
  // At this point the list is still in use, which makes it visible to the checks below.
  ASSERT_EQ(parse_option_file(fp, "opts", &line, state, TABLE), 'v');
  ASSERT_NE(state.ignore_list, nullptr);
  EXPECT_STREQ(state.ignore_list->name, "b");  // newest first
  ASSERT_NE(state.ignore_list->next, nullptr);
  EXPECT_STREQ(state.ignore_list->next->name, "a");
  EXPECT_EQ(parse_option_file(fp, "opts", &line, state, TABLE), OPT_END);
  EXPECT_EQ(state.ignore_list, nullptr);
  // Calling again after the end must be harmless: the list was already released, and the state may
  // not still refer to it.
  EXPECT_EQ(parse_option_file(fp, "opts", &line, state, TABLE), OPT_END);  // again
  std::fclose(fp);
}

// The result depends on how far the line gets. "alias" directly followed by a newline is an
// unknown keyword (err-2), with only blanks behind it a value is missing (err-3), and a name
// without a definition is err-10. A complete alias gives no result and defines nothing either:
// after "alias v verbose" the keyword "v" is still unknown.
TEST(OptionFile, Aliases) {
  check_cases({
      {"alias alone is unknown", "alias\nverbose\n", {"err-2@1", "'v'@2", "end@2"}},
      {"alias with blanks only", "alias   \nverbose\n", {"err-3@1", "'v'@2", "end@2"}},
      {"alias without definition", "alias name\nverbose\n", {"err-10@1", "'v'@2", "end@2"}},
      {"alias with an empty definition", "alias name  \t \n", {"err-10@1", "end@1"}},
      // A well-formed alias is passed over; the lines after it are still read.
      {"well-formed alias",
       "alias name define more\nverbose\noutput x\n",
       {"'v'@2", "'o':text=x@3", "end@3"}},
      {"alias cut at a tab", "alias name\tdefinition\nverbose\n", {"'v'@2", "end@2"}},
      {"several aliases in a row", "alias a b\nalias c d\n\nlevel 3\n", {"'l':int=3@4", "end@4"}},
      {"well-formed alias on the last line", "verbose\nalias a b", {"'v'@1", "end@1"}},
      {"alias is not applied", "alias v verbose\nv\n", {"err-2@2", "end@2"}},
  });
}

TEST(OptionFile, ReadErrors) {
  TempDir dir;
  {
    SCOPED_TRACE("a directory");
    // On Linux fopen() can open a directory for reading, and the failure comes with the first
    // read. That puts the error inside the parser and not in the test's setup.
    std::FILE* fp = std::fopen(dir.path().c_str(), "r");
    ASSERT_NE(fp, nullptr);
    int count = 0;
    parse_state state{};
    state.count_ref = &count;
    // A single result shows that read_all() stopped at the error, and "@0" that no line was
    // counted.
    EXPECT_EQ(read_all(fp, state, TABLE), (std::vector<std::string>{"err-5@0"}));
    std::fclose(fp);
  }
  {
    SCOPED_TRACE("a write-only stream");
    // Mode "w" empties the file and allows no reading. The parser has to tell the failed read from
    // a normal end of file, which for an empty file would be "end@0".
    std::FILE* fp = std::fopen(dir.write("verbose\n").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    int count = 0;
    parse_state state{};
    state.count_ref = &count;
    EXPECT_EQ(read_all(fp, state, TABLE), (std::vector<std::string>{"err-5@0"}));
    std::fclose(fp);
  }
}

// A null stream hands the call over to command line parsing, so here count_ref and vector_ref must
// both point to a real vector. The count goes from 3 to 1, and the line counter is not touched.
TEST(OptionFile, WithoutAFileItParsesTheCommandLine) {
  arg_vector args({"prog", "-v", "rest"});
  parse_state state{};
  state.count_ref = &args.argc;
  state.vector_ref = &args.argv;
  unsigned line = 0;
  EXPECT_EQ(parse_option_file(nullptr, "opts", &line, state, TABLE), 'v');
  EXPECT_EQ(parse_option_file(nullptr, "opts", &line, state, TABLE), OPT_END);
  EXPECT_EQ(args.argc, 1);
  EXPECT_EQ(line, 0U);
}

// The message of the next call: "<program>: <file>:<line>: <text>".
TEST(OptionFile, MessagesCarryTheLineNumber) {
  struct row {
    std::string content;
    const option_spec* table;
    std::string message;
  };
  // The number in a message is the counter at the time of the report, before that call reads on.
  // "\n\noutput\n" therefore reports 3, although a further line is still waiting. "foo" is the
  // program name used while no provider supplies another.
  const row rows[] = {
      {"verbose 1\nverbose\n", TABLE, "foo: my.conf:1: argument not expected\n"},
      {"\n\noutput\nverbose\n", TABLE, "foo: my.conf:3: missing argument\n"},
      {"# c\ncount 99999999999\nverbose\n", TABLE, "foo: my.conf:2: invalid argument\n"},
      {"bogus\nverbose\n", TABLE, "foo: my.conf:1: unknown option \"bogus\"\n"},
      // A typing mistake away from a known name: the message offers it.
      {"verbos\nverbose\n", TABLE,
       "foo: my.conf:1: unknown option \"verbos\" (did you mean \"verbose\"?)\n"},
      {"outptu x\nverbose\n", TABLE,
       "foo: my.conf:1: unknown option \"outptu\" (did you mean \"output\"?)\n"},
      {"bogus\nverbose\n", COMMANDS, "foo: my.conf:1: invalid command\n"},
      {std::string(100, 'k') + "\nverbose\n", TABLE, "foo: my.conf:1: keyword too long\n"},
      {"alias x\nverbose\n", TABLE, "foo: my.conf:1: invalid alias definition\n"},
      {"verbose\nbogus", TABLE, "foo: my.conf:1: unknown option \"bogus\"\n"},
  };
  TempDir dir;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    std::FILE* fp = std::fopen(dir.write(r.content).c_str(), "r");
    int count = 0;
    parse_state state{};
    state.count_ref = &count;
    unsigned line = 0;
    int result = parse_option_file(fp, "my.conf", &line, state, r.table);
    // The last row begins with a valid line, so its error comes only with the second call.
    if (result > 0) result = parse_option_file(fp, "my.conf", &line, state, r.table);
    ASSERT_LT(result, 0);
    // Set only now, because a report is about the result of the previous call. The next call
    // prints it, resets the mode to 0 and then goes on reading.
    state.report_mode = 1;
    testing::internal::CaptureStderr();
    result = parse_option_file(fp, "my.conf", &line, state, r.table);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    EXPECT_EQ(state.report_mode, 0);
    // Rows with a valid line after the error return it from the reporting call and need one more
    // call for the end. The last row has nothing left, so the reporting call itself returns the
    // end.
    if (result == 'v') {
      EXPECT_EQ(parse_option_file(fp, "my.conf", &line, state, r.table), OPT_END);
    } else {
      EXPECT_EQ(result, OPT_END);
    }
    std::fclose(fp);
  }
}

TEST(OptionFile, ReadErrorIsReported) {
  TempDir dir;
  std::FILE* fp = std::fopen(dir.path().c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int count = 0;
  parse_state state{};
  state.count_ref = &count;
  unsigned line = 0;
  ASSERT_EQ(parse_option_file(fp, "dir.conf", &line, state, TABLE), OPT_ERR_READ);
  state.report_mode = 1;
  testing::internal::CaptureStderr();
  // This call does two things: it prints the report for the first failure and then runs into the
  // same read error again. The message says 0 since no line was ever read.
  EXPECT_EQ(parse_option_file(fp, "dir.conf", &line, state, TABLE), OPT_ERR_READ);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "foo: dir.conf:0: read error\n");
  std::fclose(fp);
}

TEST(OptionFile, ReportModeTwoEndsWithStatusTwo) {
  TempDir dir;
  const std::string file = dir.write("verbose\nbogus value\nverbose\n");
  // Mode 2 ends the process, so the loop runs in a child whose status and output can be examined.
  const child_outcome c = run_in_child(
      [&] {
        std::FILE* fp = std::fopen(file.c_str(), "r");
        int count = 0;
        parse_state state{};
        state.count_ref = &count;
        unsigned line = 0;
        // The first call returns 'v', the second the error for "bogus", which sets mode 2. The
        // third prints the report and exits with 2, so the last line is never parsed and the loop
        // never sees OPT_END.
        while (parse_option_file(fp, "my.conf", &line, state, TABLE) != OPT_END) {
          if (state.result_id < 0) state.report_mode = 2;
        }
      },
      false);
  EXPECT_TRUE(c.exited);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.err, "foo: my.conf:2: unknown option \"bogus\"\n");
}

TEST(StripWhite, RemovesBothEndsInPlace) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {" \t a b \n", "a b"},
      {"x  ", "x"},
      {"\v\fy", "y"},
      {"\xa0z\xa0", "\xa0z\xa0"},  // bytes above 127 are no white space
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    // The function writes into its argument, so it gets a copy; a string literal must not be
    // modified.
    std::string text = r.in;
    char* result = strip_white(text.data());
    // The pointer comes back unchanged even with leading blanks: the text is moved to the front of
    // the buffer.
    EXPECT_EQ(result, text.data());
    EXPECT_STREQ(result, r.out);
  }
}

}  // namespace
