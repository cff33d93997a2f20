// Error values: the 32-bit numbers that every fallible operation of the
// program and of the protocol library returns.
//
// Layout: the top 8 bits name the error source, the low 16 bits the code;
// 0 is success. Everything this program makes carries source 5, so a value is
// 0x05000000 | code. A code of 0 always gives the value 0, never 0x05000000.
// Where the program asks "is this code X?" it compares the low 16 bits only,
// so an Emacs reply of plain "99" counts as cancelled just like 0x05000063.
//
//   uint32_t err = make_error(ERR_TIMEOUT);   // 0x0500003E
//   if (error_code(err) == ERR_CANCELED) ...
//
// This header has no state and allocates nothing.
#pragma once

#include <cstdint>

using error_value = std::uint32_t;

inline constexpr std::uint32_t ERROR_SOURCE_VEILGATE = 5;

// The codes this system produces or interprets.
enum error_code_t : std::uint16_t {
  ERR_NO_ERROR = 0,
  ERR_TIMEOUT = 62,
  ERR_TOO_LARGE = 67,
  ERR_NOT_IMPLEMENTED = 69,
  ERR_NO_FRAME = 85,  // Emacs has no frame to ask on
  ERR_CANCELED = 99,
  ERR_NOT_CONFIRMED = 114,
  ERR_UNKNOWN_OPTION = 174,
  ERR_FULLY_CANCELED = 198,
  ERR_GENERAL = 257,
  ERR_INV_VALUE = 261,
  ERR_LINE_TOO_LONG = 263,
  ERR_READ = 270,
  ERR_WRITE = 271,
  ERR_UNEXPECTED_COMMAND = 274,
  ERR_UNKNOWN_COMMAND = 275,
  ERR_SYNTAX = 276,
  ERR_PARAMETER = 280,
  ERR_EOF = 16383,  // no more of something: no further caller to serve
  // System errors occupy 0x8000 and up (see error_code_from_errno).
  ERR_SYSTEM_BASE = 0x8000,
  ERR_ENOMEM = 0x8056,
};

constexpr error_value make_error(std::uint32_t code) {
  code &= 0xFFFFu;
  return code == 0 ? 0 : (ERROR_SOURCE_VEILGATE << 24) | code;
}

constexpr std::uint32_t error_code(error_value err) {
  return err & 0xFFFFu;
}
constexpr std::uint32_t error_source(error_value err) {
  return err >> 24;
}

// The error code for the current errno (0x8000 + an entry of our own stable
// table; ENOMEM is 0x8056), or 0 when errno is 0.
std::uint32_t error_code_from_errno();

// make_error(error_code_from_errno()): 0 when errno is 0.
error_value error_from_errno();

// A short English text for any value; never NULL, at most 50 characters.
// Unknown codes get a generic text. The source is not looked at.
const char* error_text(error_value err);

// Readies the library and returns its version text. With a required version
// that is newer than this library, returns NULL. The program passes NULL.
const char* error_library_check_version(const char* required);
