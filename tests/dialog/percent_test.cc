/*
 * Decodes a table of texts and one text in place: a percent sign and two characters become one
 * byte, an incomplete sequence stays as it is.
 */
#include "dialog/percent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(PercentUnescape, Table) {
  struct row {
    const char* source;
    std::string decoded;
  };
  // In the "%zz" row z counts as 35, so 35 * 16 + 35 = 595, which a char cuts to 83, 'S'.
  const row rows[] = {
      {"Hello%20World", "Hello World"},
      {"a%0Ab", "a\nb"},
      {"%4a", "J"},
      {"%4A", "J"},
      {"100%", "100%"},
      {"50%4", "50%4"},
      {"%", "%"},
      {"a+b", "a+b"},
      {"%25%0D%0a", "%\r\n"},
      {"", ""},
      {"%zz", std::string(1, static_cast<char>((('z' - 'a' + 10) << 4) + ('z' - 'a' + 10)))},
      {"x%00y", std::string("x")},  // a decoded NUL ends the text
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.source);
    char dest[64];
    // Without this fill, a zero already in dest could stand in for a terminator that was not
    // written.
    std::memset(dest, '#', sizeof dest);
    percent_unescape(dest, r.source);
    EXPECT_EQ(std::string(dest), r.decoded);
  }
}

TEST(PercentUnescape, InPlace) {
  char text[] = "a%25b%0Ac";
  percent_unescape(text, text);
  EXPECT_STREQ(text, "a%b\nc");
}

}  // namespace
