// The stable table that turns system errors (errno values) into error codes
// 0x8000 + index and back into texts. Internal to the error library.
#pragma once

#include <cstdint>

// Code for an errno value: 0 for 0, 0x8000 + the table index for a known
// value, ERR_SYSTEM_UNKNOWN for any other.
std::uint32_t system_error_code(int errno_value);

// Text for a code of 0x8000 and up.
const char* system_error_text(std::uint32_t code);

inline constexpr std::uint32_t ERR_SYSTEM_UNKNOWN = 0xBFFF;
