// Whole parses of argument vectors: each row lists the elements (after the
// program name), the control bits, the results in order and what is left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "argparse/argparse.h"
#include "parse_helpers.h"

namespace {

// Each test reuses this table, and several rows exist for one case. "unsigned" is a prefix of
// "unsigned-radix", "long" and "level" share the abbreviation "l", and ids 300 and 301 are no
// characters, so only their long names can select them. Type 5 is not assigned, and the tests
// expect it to behave as text. The row with id 0 ends the table. A new long name can make an
// abbreviation used below ambiguous, so check the rows that abbreviate before adding one.
const option_spec TABLE[] = {
    {'a', "alpha", ARG_NONE, nullptr},
    {'b', "beta", ARG_NONE, nullptr},
    {'c', nullptr, ARG_NONE, nullptr},
    {'o', "output", ARG_STRING | ARG_OPTIONAL, nullptr},
    {'f', "file", ARG_STRING, nullptr},
    {'t', "timeout", ARG_INT, nullptr},
    {'n', "number", ARG_INT | ARG_RADIX, nullptr},
    {'u', "unsigned", ARG_ULONG, nullptr},
    {'U', "unsigned-radix", ARG_ULONG | ARG_RADIX, nullptr},
    {'l', "long", ARG_LONG, nullptr},
    {'L', "level", ARG_INT | ARG_OPTIONAL, nullptr},
    {300, "verbose", ARG_NONE, nullptr},
    {301, "raw", 5, nullptr},
    {0xE9, "eacute", ARG_NONE, nullptr},  // can never be typed as a short option
    {0, nullptr, 0, nullptr},
};

// One row of a test. The results are the strings parse_all() makes of each returned option:
// 'f':text=x is option f with a text value, plain:x an argument that is no option, and err-2:xa an
// error with the text it concerns.
struct parse_case {
  const char* name;
  std::vector<std::string> elements;  // behind the program name
  std::uint32_t control;
  std::vector<std::string> results;
  std::vector<std::string> rest;
};

// Runs each row as a parse of its own. SCOPED_TRACE puts the row's name into a failure message,
// without which a mismatch would not say which row it came from.
void check_cases(const option_spec* table, const std::vector<parse_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> elements = c.elements;
    // With CTL_NO_PROGRAM_NAME the parser takes the first element as an argument already, so a
    // name put in front would itself be parsed as a plain argument and stop the scan.
    if ((c.control & CTL_NO_PROGRAM_NAME) == 0) elements.insert(elements.begin(), "prog");
    const parse_run run = parse_all(table, elements, c.control);
    EXPECT_EQ(run.results, c.results);
    EXPECT_EQ(run.rest, c.rest);
  }
}

// A group is read character by character until an option takes a value: in "-abf x y", a and b
// come back alone, f takes x, and y is left. The rest of the element is the value if there is one,
// as x in "-afx". An unknown character reports the group from there on, so "-xa" gives err-2:xa,
// yet a is still parsed next. A required value takes whatever follows, even "-a"; an optional one
// leaves "-a" but takes a lone dash.
TEST(ArgParse, ShortOptionsAndGroups) {
  check_cases(
      TABLE,
      {
          {"program name only", {}, 0, {}, {}},
          {"group of three", {"-abc"}, 0, {"'a'", "'b'", "'c'"}, {}},
          {"group ending in a value", {"-abf", "x", "y"}, 0, {"'a'", "'b'", "'f':text=x"}, {"y"}},
          {"value glued to the group", {"-afx"}, 0, {"'a'", "'f':text=x"}, {}},
          {"glued value", {"-fname"}, 0, {"'f':text=name"}, {}},
          {"separate value", {"-f", "name"}, 0, {"'f':text=name"}, {}},
          {"required value may begin with a dash", {"-f", "-a"}, 0, {"'f':text=-a"}, {}},
          {"required value missing", {"-f"}, 0, {"err-3"}, {}},
          {"optional value missing", {"-o"}, 0, {"'o'"}, {}},
          {"optional value leaves an option", {"-o", "-a"}, 0, {"'o'", "'a'"}, {}},
          {"optional value takes a lone dash", {"-o", "-"}, 0, {"'o':text=-"}, {}},
          {"glued optional value", {"-ox"}, 0, {"'o':text=x"}, {}},
          {"unknown in a group goes on", {"-xa"}, 0, {"err-2:xa", "'a'"}, {}},
          {"unknown at the end of a group", {"-ax"}, 0, {"'a'", "err-2:x"}, {}},
          {"character above 127 is not an id", {"-\xe9"}, 0, {"err-2:\xe9"}, {}},
      });
}

// A long name may be shortened as long as one row matches; an exact name wins over longer ones, so
// "--unsigned" is u although "unsigned-radix" begins the same way. After an ambiguous name the
// next element is not taken as a value, so in "--l x" the x stays in the rest. The value starts
// behind the first equals sign, which makes "--output=x=y" give x=y. An empty inline value counts
// as none: an error for file, no value for output. Unlike "-o", "--output" leaves a lone dash
// alone.
TEST(ArgParse, LongOptions) {
  check_cases(
      TABLE, {
                 {"inline value", {"--timeout=5"}, 0, {"'t':int=5"}, {}},
                 {"separate value", {"--timeout", "5"}, 0, {"'t':int=5"}, {}},
                 {"unique abbreviation", {"--time", "5"}, 0, {"'t':int=5"}, {}},
                 {"abbreviated with inline value", {"--fi=x"}, 0, {"'f':text=x"}, {}},
                 {"ambiguous abbreviation", {"--l", "x"}, 0, {"err-8"}, {"x"}},
                 {"exact name beats a longer one", {"--unsigned", "3"}, 0, {"'u':ulong=3"}, {}},
                 {"prefix of two names", {"--unsig", "3"}, 0, {"err-8"}, {"3"}},
                 {"letter case counts", {"--Alpha"}, 0, {"err-2:Alpha"}, {}},
                 {"unknown", {"--zzz", "-a"}, 0, {"err-2:zzz", "'a'"}, {}},
                 {"unknown keeps its inline value", {"--zzz=3"}, 0, {"err-2:zzz=3"}, {}},
                 {"empty name before =", {"--=x"}, 0, {"err-2:=x"}, {}},
                 {"value for a no-value option", {"--alpha=1"}, 0, {"err-6"}, {}},
                 {"empty inline value, required", {"--file="}, 0, {"err-3"}, {}},
                 {"empty inline value, optional", {"--output="}, 0, {"'o'"}, {}},
                 {"inline optional value", {"--output=x=y"}, 0, {"'o':text=x=y"}, {}},
                 {"required value may begin with a dash", {"--file", "-a"}, 0, {"'f':text=-a"}, {}},
                 {"required value missing", {"--file"}, 0, {"err-3"}, {}},
                 {"optional value leaves an option", {"--output", "-a"}, 0, {"'o'", "'a'"}, {}},
                 {"optional value leaves a lone dash", {"--output", "-"}, 0, {"'o'"}, {"-"}},
                 {"optional value taken", {"--output", "x"}, 0, {"'o':text=x"}, {}},
                 {"no short form", {"--verbose"}, 0, {"300"}, {}},
                 {"unassigned type is text", {"--raw=abc"}, 0, {"301:type5=abc"}, {}},
             });
}

// Covers where scanning stops and what each control bit changes. Without a bit, the first plain
// argument ends the scan and stays in the vector with everything behind it. CTL_REST_AS_ARGS hands
// those elements out as plain results, and CTL_INTERLEAVED goes on looking for options between
// them. With CTL_NO_END_MARK, "--" is a long option with an empty name, hence err-2 with no text.
// With CTL_SINGLE_DASH only whole names match: "-alph" falls back to a group, where a is followed
// by l with the glued value "ph", which has no digits and so gives 0.
TEST(ArgParse, EndOfOptionsAndControlBits) {
  check_cases(
      TABLE,
      {
          {"end mark alone", {"--"}, 0, {}, {}},
          {"end mark leaves the rest", {"-a", "--", "-b", "c"}, 0, {"'a'"}, {"-b", "c"}},
          {"rest as arguments",
           {"-a", "--", "-b", "c"},
           CTL_REST_AS_ARGS,
           {"'a'", "plain:-b", "plain:c"},
           {}},
          {"plain argument stops scanning", {"-a", "x", "-b"}, 0, {"'a'"}, {"x", "-b"}},
          {"lone dash is a plain argument", {"-", "-a"}, 0, {}, {"-", "-a"}},
          {"plain argument, rest as arguments",
           {"x", "-a"},
           CTL_REST_AS_ARGS,
           {"plain:x", "plain:-a"},
           {}},
          {"interleaved",
           {"-a", "x", "-b", "-"},
           CTL_INTERLEAVED,
           {"'a'", "plain:x", "'b'", "plain:-"},
           {}},
          {"interleaved stops at the end mark",
           {"x", "--", "-b"},
           CTL_INTERLEAVED,
           {"plain:x"},
           {"-b"}},
          {"no end mark", {"--", "-a"}, CTL_NO_END_MARK, {"err-2:", "'a'"}, {}},
          {"no program name", {"-a", "x"}, CTL_NO_PROGRAM_NAME, {"'a'"}, {"x"}},
          {"single dash long name",
           {"-alpha", "-file", "x"},
           CTL_SINGLE_DASH,
           {"'a'", "'f':text=x"},
           {}},
          {"single dash keeps groups", {"-ab"}, CTL_SINGLE_DASH, {"'a'", "'b'"}, {}},
          {"single dash is not abbreviated", {"-alph"}, CTL_SINGLE_DASH, {"'a'", "'l':long=0"}, {}},
          {"single dash optional value takes a lone dash",
           {"-output", "-"},
           CTL_SINGLE_DASH,
           {"'o':text=-"},
           {}},
          {"single dash value is never glued",
           {"-level", "-a"},
           CTL_SINGLE_DASH,
           {"'L'", "'a'"},
           {}},
          {"version switched off", {"--version"}, CTL_NO_VERSION, {"err-2:version"}, {}},
      });
}

// Numbers are read up to the first character that does not fit: "7seconds" is 7 and "abc" is 0,
// neither an error. Only ARG_RADIX honours the 0x and 0 prefixes, so "0x1F" is 31 for n, but for t
// the reading stops at the x and gives 0. The long and unsigned long types keep 32-bit limits
// whatever the platform's own long holds: -2147483649 and 4294967296 are both err-12. A minus sign
// is refused for unsigned values, also behind blanks. After a range error the parse goes on with
// the next option.
TEST(ArgParse, NumbersAndRanges) {
  check_cases(TABLE,
              {
                  {"hex with radix", {"-n", "0x1F"}, 0, {"'n':int=31"}, {}},
                  {"hex upper X with radix", {"-n", "0X1f"}, 0, {"'n':int=31"}, {}},
                  {"hex without radix", {"-t", "0x1F"}, 0, {"'t':int=0"}, {}},
                  {"octal with radix", {"-n010"}, 0, {"'n':int=8"}, {}},
                  {"octal without radix", {"-t010"}, 0, {"'t':int=10"}, {}},
                  {"trailing text ignored", {"-t", "7seconds"}, 0, {"'t':int=7"}, {}},
                  {"no digits is 0", {"-t", "abc"}, 0, {"'t':int=0"}, {}},
                  {"leading blanks and sign", {"-t", "  -42"}, 0, {"'t':int=-42"}, {}},
                  {"int max", {"-t", "2147483647"}, 0, {"'t':int=2147483647"}, {}},
                  {"int min", {"-t", "-2147483648"}, 0, {"'t':int=-2147483648"}, {}},
                  {"int above max", {"-t", "2147483648"}, 0, {"err-12"}, {}},
                  {"eleven digits", {"-t", "12345678901"}, 0, {"err-12"}, {}},
                  {"long below min", {"-l", "-2147483649"}, 0, {"err-12"}, {}},
                  {"long value", {"--long=-5"}, 0, {"'l':long=-5"}, {}},
                  {"ulong max", {"-u", "4294967295"}, 0, {"'u':ulong=4294967295"}, {}},
                  {"ulong above max", {"-u", "4294967296"}, 0, {"err-12"}, {}},
                  {"ulong minus one", {"-u", "-1"}, 0, {"err-12"}, {}},
                  {"ulong minus one after blanks", {"-u", "  -1"}, 0, {"err-12"}, {}},
                  {"ulong hex with radix", {"-U", "0xffffffff"}, 0, {"'U':ulong=4294967295"}, {}},
                  {"error goes on", {"-t", "99999999999", "-a"}, 0, {"err-12", "'a'"}, {}},
              });
}

// Names chosen to collide with each other and with the built-in options: "time" begins two rows,
// "version" begins two more, and "help" begins only "helper". The h and ? rows take over the
// built-in short forms. SPEC_COMMANDS stands in the flags of the ending row and applies to the
// whole table.
const option_spec TWO_TIMES[] = {
    {'t', "timeout", ARG_INT, nullptr},      {'T', "timestamp", ARG_NONE, nullptr},
    {'h', "version-one", ARG_NONE, nullptr}, {'?', "version-two", ARG_NONE, nullptr},
    {301, "helper", ARG_NONE, nullptr},      {0, nullptr, SPEC_COMMANDS, nullptr},
};

// A unique abbreviation beats a built-in name, so "--help" selects "helper" and returns 301
// instead of printing help. With the version option off, "--version" is just an abbreviation of
// two rows and thus ambiguous, err-8, where TABLE gives err-2. In a command table an unknown short
// option has an error code of its own, err-7, while an unknown long one keeps err-2.
TEST(ArgParse, AmbiguityShadowingAndCommandTables) {
  check_cases(
      TWO_TIMES,
      {
          {"two names begin with time", {"--time", "5"}, 0, {"err-8"}, {"5"}},
          {"exact name still works", {"--timeout", "5"}, 0, {"'t':int=5"}, {}},
          {"the other exact name", {"--timestamp"}, 0, {"'T'"}, {}},
          {"-h and -? from the table", {"-h?"}, 0, {"'h'", "'?'"}, {}},
          {"--help shadowed by an abbreviation", {"--help"}, 0, {"301"}, {}},
          {"ambiguous version with version off", {"--version"}, CTL_NO_VERSION, {"err-8"}, {}},
          {"unknown short in a command table", {"-x"}, 0, {"err-7:x"}, {}},
          {"unknown long in a command table", {"--xyz"}, 0, {"err-2:xyz"}, {}},
      });
}

// Names from the table may be shortened, the built-in ones may not. Each row must come back as an
// unknown option; if one were accepted, the help or version printer would end the test program
// itself, as these parses do not run in a child.
TEST(ArgParse, BuiltInNamesAreExact) {
  const option_spec table[] = {{'a', "alpha", ARG_NONE, nullptr}, {0, nullptr, 0, nullptr}};
  check_cases(table, {
                         {"help with a value", {"--help=x"}, 0, {"err-2:help=x"}, {}},
                         {"help abbreviated", {"--hel"}, 0, {"err-2:hel"}, {}},
                         {"version abbreviated", {"--vers"}, 0, {"err-2:vers"}, {}},
                     });
}

// A table whose first row is already the ending one is valid: each option is unknown, and a plain
// argument still stops the scan and is left in the rest.
TEST(ArgParse, EmptyTable) {
  const option_spec table[] = {{0, nullptr, 0, nullptr}};
  check_cases(table, {
                         {"long", {"--alpha"}, 0, {"err-2:alpha"}, {}},
                         {"short", {"-a"}, 0, {"err-2:a"}, {}},
                         {"plain", {"x"}, 0, {}, {"x"}},
                     });
}

// Gives access to the parse record between two calls, which the row tests cannot see. The record
// refers to the argc and argv inside args_, so each call moves those along as elements are
// consumed; args_ has to outlive the record's use.
class ArgParseRecord : public ::testing::Test {
 protected:
  // Begins a new parse, also in the middle of a test. Emptying the record drops CTL_READY with the
  // old control bits, so the next call counts as a first call again.
  void start(const std::vector<std::string>& elements, std::uint32_t control = 0) {
    args_ = std::make_unique<arg_vector>(elements);
    // Kept because argv itself moves forward; the tests compare pointers with the elements'
    // original places.
    first_ = args_->argv;
    state_ = {};
    state_.count_ref = &args_->argc;
    state_.vector_ref = &args_->argv;
    state_.control = control;
  }
  int next() { return arg_parse(state_, TABLE); }

  std::unique_ptr<arg_vector> args_;
  char** first_ = nullptr;
  parse_state state_{};
};

// Shows when an element counts as consumed: a group leaves the vector only with its last
// character, so a caller that stops in the middle still has "-abc" at the front.
TEST_F(ArgParseRecord, GroupIsConsumedWithItsLastCharacter) {
  start({"prog", "-abc", "x"});
  ASSERT_EQ(next(), 'a');
  // Three elements less the program name, which the first call consumes.
  EXPECT_EQ(args_->argc, 2);
  EXPECT_EQ(state_.next_index, 1);
  // "-abc" is element 1 of the original vector, and position 2 in it is the b that comes next.
  EXPECT_EQ(state_.group_pos, 2);
  ASSERT_EQ(next(), 'b');
  EXPECT_EQ(args_->argc, 2);
  ASSERT_EQ(next(), 'c');
  EXPECT_EQ(args_->argc, 1);
  // The group is gone now, so argv points at "x" and the position within a group is back to 0.
  EXPECT_EQ(args_->argv, first_ + 2);
  EXPECT_EQ(state_.next_index, 2);
  EXPECT_EQ(state_.group_pos, 0);
  EXPECT_EQ(next(), OPT_END);
  EXPECT_EQ(state_.options_done, 1);
  EXPECT_EQ(next(), OPT_END);  // again, nothing consumed
  EXPECT_EQ(args_->argc, 1);
}

// Text values are not copied: they point into the caller's elements and live only as long as those
// do. The vector's strings must read the same after the parse as before it.
TEST_F(ArgParseRecord, ValuesPointIntoTheVectorAndEqualsIsPutBack) {
  start({"prog", "--file=abc", "-f", "def", "--output=", "-t5"});
  ASSERT_EQ(next(), 'f');
  // The value starts behind the seven characters of "--file=".
  EXPECT_EQ(state_.value.as_text, first_[1] + 7);
  EXPECT_EQ(state_.value_type, 2);
  EXPECT_EQ(state_.current_arg, first_[1]);
  ASSERT_EQ(next(), 'f');
  EXPECT_EQ(state_.value.as_text, first_[3]);
  ASSERT_EQ(next(), 'o');
  // An empty inline value of an optional option is reported as no value: type 0 and a null
  // pointer, not an empty string.
  EXPECT_EQ(state_.value_type, 0);
  EXPECT_EQ(state_.value.as_text, nullptr);
  ASSERT_EQ(next(), 't');
  EXPECT_EQ(state_.value.as_int, 5);
  EXPECT_EQ(next(), OPT_END);
  // The list begins with "prog" although argv has long moved past it, so the whole original vector
  // is compared, with the equals signs in place.
  EXPECT_EQ(args_->texts(),
            (std::vector<std::string>{"prog", "--file=abc", "-f", "def", "--output=", "-t5"}));
}

// The end of the options looks the same to the caller whether a plain argument or "--" caused it;
// only CTL_END_MARK_SEEN tells them apart.
TEST_F(ArgParseRecord, EndMarkIsRecorded) {
  start({"prog", "-a", "x"});
  while (next() != OPT_END) {
  }
  EXPECT_EQ(state_.control & CTL_END_MARK_SEEN, 0U);
  start({"prog", "-a", "--", "x"});
  while (next() != OPT_END) {
  }
  EXPECT_NE(state_.control & CTL_END_MARK_SEEN, 0U);
  EXPECT_EQ(args_->argc, 1);
  EXPECT_STREQ(args_->argv[0], "x");
  // The mark itself, element 2, is consumed as well, so the next index is that of "x".
  EXPECT_EQ(state_.next_index, 3);
}

// A caller may change the control bits between calls. The first end leaves x, -a and y unconsumed,
// and once CTL_REST_AS_ARGS is set the same record hands them out one by one until argc is 0.
TEST_F(ArgParseRecord, ControlBitsAreReadOnEveryCall) {
  start({"prog", "x", "-a", "y"});
  EXPECT_EQ(next(), OPT_END);
  state_.control |= CTL_REST_AS_ARGS;
  EXPECT_EQ(next(), OPT_PLAIN);
  EXPECT_EQ(state_.value.as_text, first_[1]);
  EXPECT_EQ(next(), OPT_PLAIN);  // "-a", since scanning has stopped
  EXPECT_EQ(next(), OPT_PLAIN);
  EXPECT_EQ(next(), OPT_END);
  EXPECT_EQ(args_->argc, 0);
}

// Values left in these fields before the first call must do no harm: index 5 lies beyond the two
// elements and position 3 beyond "-a", yet a is found.
TEST_F(ArgParseRecord, FirstCallResetsCallerFields) {
  start({"prog", "-a"});
  state_.report_mode = 2;  // set before the first call: cleared, not acted on
  state_.next_index = 5;
  state_.group_pos = 3;
  EXPECT_EQ(next(), 'a');
  EXPECT_EQ(state_.report_mode, 0);
  // This bit marks the record as set up, which keeps later calls from resetting it.
  EXPECT_NE(state_.control & CTL_READY, 0U);
}

}  // namespace
