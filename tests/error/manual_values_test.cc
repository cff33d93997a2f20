// The manual page quotes error values as `value N (0xHEX), "Text"`; each
// quotation must agree with itself and with the error table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "error/error_value.h"

namespace {

TEST(ManualValues, EveryQuotedValueIsTheTables) {
  std::ifstream file(VEILGATE_MANUAL_PAGE);
  ASSERT_TRUE(file) << VEILGATE_MANUAL_PAGE;
  std::stringstream all;
  all << file.rdbuf();
  // Lines of the page run together, so a quotation may span a line break.
  std::string text = std::regex_replace(all.str(), std::regex("\n"), " ");
  const std::regex quoted(R"re(value\s+(\d+)\s+\(0x([0-9A-Fa-f]{8})\),\s+"([^"]+)")re");
  int seen = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    ++seen;
    const unsigned long decimal = std::strtoul((*it)[1].str().c_str(), nullptr, 10);
    const unsigned long hex = std::strtoul((*it)[2].str().c_str(), nullptr, 16);
    SCOPED_TRACE((*it)[0].str());
    EXPECT_EQ(decimal, hex);
    EXPECT_EQ((*it)[3].str(), error_text(static_cast<error_value>(decimal)));
  }
  EXPECT_GT(seen, 0) << "no quoted error value found in the manual page";
}

}  // namespace
