// The return value and the stored value of convert_value(), which the
// option-file reader relies on to know whether it handed its copy out.
#include <gtest/gtest.h>

#include <string>

#include "argparse/argparse.h"
#include "argparse/parse_internal.h"

namespace {

struct convert_case {
  std::uint32_t flags;
  const char* text;
  int returned;
  int result_id;  // 7 stays when the conversion is fine
  std::int64_t number;
};

// Overflow fails but still stores the limit, 4294967295 for the long row of nines. A minus sign
// fails for unsigned types even before a zero, and 0 is stored.
TEST(ConvertValue, ReturnsWhatWasStored) {
  const convert_case cases[] = {
      {ARG_INT, "17", 0, 7, 17},
      {ARG_INT | ARG_RADIX, "0x10", 0, 7, 16},
      {ARG_INT, "-2147483649", -1, OPT_ERR_VALUE_BAD, 0},
      {ARG_LONG, "2147483647", 0, 7, 2147483647},
      {ARG_ULONG, "4294967295", 0, 7, 4294967295},
      {ARG_ULONG, "\t-0", -1, OPT_ERR_VALUE_BAD, 0},
      {ARG_ULONG, "99999999999999999999999", -1, OPT_ERR_VALUE_BAD, 4294967295},
      {ARG_ULONG | ARG_RADIX, "017", 0, 7, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    parse_state state{};
    // Both fields start with values that no failed or finished conversion here produces, so one
    // that is left untouched shows.
    state.result_id = 7;
    state.value.as_ulong = 12345;
    std::string text = c.text;
    EXPECT_EQ(convert_value(state, c.flags, text.data()), c.returned);
    EXPECT_EQ(state.result_id, c.result_id);
    EXPECT_EQ(state.value_type, static_cast<int>(c.flags & ARG_TYPE_MASK));
    switch (c.flags & ARG_TYPE_MASK) {
      case ARG_INT:
        // What a failed int conversion leaves in the value is not checked; the other types are
        // compared either way.
        if (c.returned == 0) {
          EXPECT_EQ(state.value.as_int, c.number);
        }
        break;
      case ARG_LONG:
        EXPECT_EQ(state.value.as_long, c.number);
        break;
      default:
        EXPECT_EQ(state.value.as_ulong, c.number);
        break;
    }
  }
}

// The unassigned types 5 to 7 act like ARG_STRING. The result 1, against 0 and -1 for numbers,
// says that the caller's buffer itself was stored, so it must stay alive. ARG_RADIX has no effect
// and does not show in value_type.
TEST(ConvertValue, TextTypesStoreThePointer) {
  for (std::uint32_t type : {ARG_STRING, 5U, 6U, 7U}) {
    SCOPED_TRACE(type);
    parse_state state{};
    char text[] = "12";
    EXPECT_EQ(convert_value(state, type | ARG_RADIX, text), 1);
    EXPECT_EQ(state.value.as_text, text);
    EXPECT_EQ(state.value_type, static_cast<int>(type));
  }
}

}  // namespace
