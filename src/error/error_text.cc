// Texts for error values; see error_value.h.
#include "error/error_value.h"

#include "error/system_errors.h"

namespace {

// Turns an error value into a fixed English text. The source bits are dropped first; codes from
// 0x8000 up then go to the system table, and the others are looked up in TEXTS by a linear scan,
// with a generic text when no entry matches.
struct code_text {
  std::uint32_t code;
  const char* text;
};

constexpr code_text TEXTS[] = {
    {ERR_NO_ERROR, "Success"},
    {ERR_TIMEOUT, "Timeout"},
    {ERR_TOO_LARGE, "Too large"},
    {ERR_NOT_IMPLEMENTED, "Not implemented"},
    {ERR_NO_FRAME, "No frame to ask on"},
    {ERR_CANCELED, "Operation cancelled"},
    {ERR_NOT_CONFIRMED, "Not confirmed"},
    {ERR_UNKNOWN_OPTION, "Unknown option"},
    {ERR_FULLY_CANCELED, "Operation fully cancelled"},
    {ERR_GENERAL, "General error"},
    {ERR_INV_VALUE, "Invalid value"},
    {ERR_LINE_TOO_LONG, "Line too long"},
    {ERR_READ, "Read error"},
    {ERR_WRITE, "Write error"},
    {ERR_UNEXPECTED_COMMAND, "Unexpected command"},
    {ERR_UNKNOWN_COMMAND, "Unknown command"},
    {ERR_SYNTAX, "Syntax error"},
    {ERR_PARAMETER, "Parameter error"},
    {ERR_EOF, "End of file"},
};

}  // namespace

const char* error_text(error_value err) {
  const std::uint32_t code = error_code(err);
  // TEXTS has no entry this high, so the split must come before the scan: 0x05008056 is reduced to
  // 0x8056 and gets its text from the system table.
  if (code >= ERR_SYSTEM_BASE) return system_error_text(code);
  for (const code_text& entry : TEXTS) {
    if (entry.code == code) return entry.text;
  }
  return "Unknown error code";
}
