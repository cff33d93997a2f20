// Turning a value text into the option's type. Values are 32-bit whatever
// the width of long on the host, so the range checks are made against the
// 32-bit limits after strtol/strtoul.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "argparse/argparse.h"
#include "argparse/parse_internal.h"

int convert_value(parse_state& state, std::uint32_t spec_flags, char* text) {
  const std::uint32_t type = spec_flags & ARG_TYPE_MASK;
  state.value_type = static_cast<int>(type);
  const int base = (spec_flags & ARG_RADIX) != 0 ? 0 : 10;

  if (type == ARG_INT || type == ARG_LONG) {
    errno = 0;
    const long number = std::strtol(text, nullptr, base);
    if (errno == ERANGE || number > INT32_MAX || number < INT32_MIN) {
      state.result_id = OPT_ERR_VALUE_BAD;
      return -1;
    }
    if (type == ARG_INT) {
      state.value.as_int = static_cast<std::int32_t>(number);
    } else {
      state.value.as_long = static_cast<std::int32_t>(number);
    }
    return 0;
  }

  if (type == ARG_ULONG) {
    // strtoul would quietly wrap a negative number around.
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p)) != 0) ++p;
    if (*p == '-') {
      state.value.as_ulong = 0;
      state.result_id = OPT_ERR_VALUE_BAD;
      return -1;
    }
    errno = 0;
    const unsigned long number = std::strtoul(text, nullptr, base);
    if (errno == ERANGE || number > UINT32_MAX) {
      state.value.as_ulong = UINT32_MAX;
      state.result_id = OPT_ERR_VALUE_BAD;
      return -1;
    }
    state.value.as_ulong = static_cast<std::uint32_t>(number);
    return 0;
  }

  state.value.as_text = text;
  return 1;
}
