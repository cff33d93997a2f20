/*
 * Reads a decimal number as a long and clamps it to 32 bits, so "3000000000" gives 2147483647
 * instead of wrapping.
 */
#include "server/number.h"

#include <cstdlib>
#include <limits>

std::int32_t decimal_prefix(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}
