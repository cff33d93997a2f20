#include "server/text_commands.h"

#include <cstdlib>
#include <cstring>

#include "dialog/percent.h"
#include "dialog/request.h"
#include "server/number.h"

namespace {

// Stores the decoded argument as a new copy; the old value is released only
// once the new one exists.
error_value set_decoded(char** field, const char* argument) {
  char* decoded = static_cast<char*>(std::malloc(std::strlen(argument) + 1));
  if (decoded == nullptr) return error_from_errno();
  percent_unescape(decoded, argument);
  std::free(*field);
  *field = decoded;
  return 0;
}

// An empty argument removes the value instead of storing an empty text.
error_value set_decoded_or_clear(char** field, const char* argument) {
  if (*argument == '\0') {
    text_clear(field);
    return 0;
  }
  return set_decoded(field, argument);
}

}  // namespace

error_value cmd_setdesc(lunket_context*, char* line) {
  return set_decoded(&current_request.description, line);
}
error_value cmd_setprompt(lunket_context*, char* line) {
  return set_decoded(&current_request.prompt, line);
}
error_value cmd_setrepeat(lunket_context*, char* line) {
  return set_decoded(&current_request.repeat_label, line);
}
error_value cmd_setrepeaterror(lunket_context*, char* line) {
  return set_decoded(&current_request.repeat_error, line);
}
error_value cmd_seterror(lunket_context*, char* line) {
  return set_decoded(&current_request.error, line);
}
error_value cmd_setok(lunket_context*, char* line) {
  return set_decoded(&current_request.ok, line);
}
error_value cmd_setnotok(lunket_context*, char* line) {
  return set_decoded(&current_request.notok, line);
}
error_value cmd_setcancel(lunket_context*, char* line) {
  return set_decoded(&current_request.cancel, line);
}
error_value cmd_settitle(lunket_context*, char* line) {
  return set_decoded(&current_request.title, line);
}

error_value cmd_setqualitybar(lunket_context*, char* line) {
  return set_decoded(&current_request.quality_bar, *line == '\0' ? "Quality:" : line);
}
error_value cmd_setqualitybar_tt(lunket_context*, char* line) {
  return set_decoded_or_clear(&current_request.quality_bar_tt, line);
}
error_value cmd_setgenpin(lunket_context*, char* line) {
  return set_decoded_or_clear(&current_request.genpin_label, line);
}
error_value cmd_setgenpin_tt(lunket_context*, char* line) {
  return set_decoded_or_clear(&current_request.genpin_tt, line);
}

error_value cmd_setkeyinfo(lunket_context*, char* line) {
  text_clear(&current_request.keyinfo);
  if (*line == '\0' || std::strcmp(line, "--clear") == 0) return 0;
  return text_set(&current_request.keyinfo, line);
}

error_value cmd_settimeout(lunket_context*, char* line) {
  // 0, also from a text without digits, is no time-out, as a negative value is.
  if (line != nullptr && *line != '\0')
    current_request.timeout = timeout_or_none(decimal_prefix(line));
  return 0;
}

error_value cmd_clearpassphrase(lunket_context*, char* line) {
  if (line == nullptr) return make_error(ERR_INV_VALUE);
  // Trim spaces (only spaces) around the cache entry's name.
  while (*line == ' ') ++line;
  std::size_t length = std::strlen(line);
  while (length > 0 && line[length - 1] == ' ') line[--length] = '\0';
  // There is no passphrase store, so there is never an entry to forget.
  return make_error(ERR_GENERAL);
}
