/*
 * Pins the numeric layout of error values, their mapping from errno, their texts and the library's
 * version check. The numbers are written out as literals, so a change to a constant or to the
 * packing shows up here even if the code stays consistent with itself.
 */
#include "error/error_value.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(ErrorValue, SourceAndCode) {
  // The source sits above the low 24 bits and the code in the low part: 5 * 16777216 + 99 =
  // 83886179, which is 0x05000063.
  EXPECT_EQ(make_error(ERR_CANCELED), 0x05000063u);
  EXPECT_EQ(make_error(ERR_CANCELED), 83886179u);
  // Zero gets no source added, so success stays plain 0.
  EXPECT_EQ(make_error(0), 0u);
  EXPECT_EQ(make_error(ERR_ENOMEM), 0x05008056u);
  EXPECT_EQ(error_code(0x05000063u), 99u);
  EXPECT_EQ(error_code(99u), 99u);
  EXPECT_EQ(error_source(0x05000063u), 5u);
}

TEST(ErrorValue, FromErrno) {
  errno = ENOMEM;
  EXPECT_EQ(error_code_from_errno(), 0x8056u);
  EXPECT_EQ(error_from_errno(), 0x05008056u);
  errno = 0;
  EXPECT_EQ(error_code_from_errno(), 0u);
  EXPECT_EQ(error_from_errno(), 0u);
  errno = EPIPE;
  // Codes made from errno lie at 0x8000 and above; for EPIPE just this range and its difference
  // from ENOMEM are checked.
  EXPECT_GE(error_code_from_errno(), 0x8000u);
  EXPECT_NE(error_code_from_errno(), 0x8056u);
}

// Every value the program or the protocol library produces has a short text
// of its own.
TEST(ErrorValue, TextsForEveryProducedValue) {
  struct row {
    error_value value;
    const char* text;
  };
  const row rows[] = {
      {0x05000101, "General error"},
      {0x05000105, "Invalid value"},
      {0x0500003E, "Timeout"},
      {0x05000063, "Operation cancelled"},
      {0x05000072, "Not confirmed"},
      {0x050000AE, "Unknown option"},
      {0x05000118, "Parameter error"},
      {0x05008056, "Cannot allocate memory"},
      {0x05000045, "Not implemented"},
      {0x05000107, "Line too long"},
      {0x0500010E, "Read error"},
      {0x0500010F, "Write error"},
      {0x05000112, "Unexpected command"},
      {0x05000113, "Unknown command"},
      {0x05000114, "Syntax error"},
      {0x050000C6, "Operation fully cancelled"},
      {0x05000055, "No frame to ask on"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_STREQ(error_text(r.value), r.text);
    EXPECT_LE(std::strlen(error_text(r.value)), 50u);
  }
  EXPECT_STREQ(error_text(0x05001234), "Unknown error code");
  errno = ENOENT;
  EXPECT_STREQ(error_text(error_from_errno()), "No such file or directory");
}

TEST(ErrorValue, VersionCheck) {
  EXPECT_STREQ(error_library_check_version(nullptr), "1.0");
  EXPECT_STREQ(error_library_check_version("1.0"), "1.0");
  // The argument is the least version wanted: an older one still returns the library's own "1.0",
  // a newer one returns null.
  EXPECT_STREQ(error_library_check_version("0.9"), "1.0");
  EXPECT_EQ(error_library_check_version("1.1"), nullptr);
  EXPECT_EQ(error_library_check_version("2.0"), nullptr);
}

}  // namespace
