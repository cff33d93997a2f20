// Decimal numbers as the caller writes them in requests.
#pragma once

#include <cstdint>

// The decimal number at the start of `text` as strtol reads it (leading
// blanks and a sign allowed, stops at the first non-digit, 0 without
// digits), held to the 32-bit range.
std::int32_t decimal_prefix(const char* text);
