/*
 * Reads a comma-separated colour value in one forward walk: parsing one word returns the text
 * after its comma, and that pointer is the input for the next word. When the commas run out the
 * pointer is null and passes through the remaining calls, leaving their fields alone. The text
 * itself is never copied or modified.
 */
#include "program/colors.h"

#include <strings.h>

#include <cstring>

namespace {

struct color_name {
  const char* name;
  std::int32_t value;
};

constexpr color_name COLOR_NAMES[] = {
    {"none", COLOR_NONE},   {"default", COLOR_DEFAULT}, {"black", COLOR_BLACK},
    {"red", COLOR_RED},     {"green", COLOR_GREEN},     {"yellow", COLOR_YELLOW},
    {"blue", COLOR_BLUE},   {"magenta", COLOR_MAGENTA}, {"cyan", COLOR_CYAN},
    {"white", COLOR_WHITE},
};

// Tested in turn, so "brightbold-green" takes "bright" and then "bold-".
constexpr const char* BRIGHT_PREFIXES[] = {"bright-", "bright", "bold-", "bold"};

bool starts_with_nocase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char* parse_color(const char* text, std::int32_t* color, std::int32_t* bright) {
  if (text == nullptr) return nullptr;
  // An empty word is not a missing one: ",red" sets the first colour to COLOR_DEFAULT and hands
  // "red" on.
  const char* comma = std::strchr(text, ',');
  const char* rest = comma != nullptr ? comma + 1 : nullptr;

  // Without a bright flag no prefix is skipped, so "bright-red" as the background matches no name
  // and gives COLOR_DEFAULT.
  if (bright != nullptr) {
    *bright = 0;
    for (const char* prefix : BRIGHT_PREFIXES) {
      if (starts_with_nocase(text, prefix)) {
        *bright = 1;
        text += std::strlen(prefix);
      }
    }
  }

  // Every name is tried; none is a prefix of another, so at most one matches.
  std::int32_t value = COLOR_DEFAULT;
  for (const color_name& entry : COLOR_NAMES) {
    if (starts_with_nocase(text, entry.name)) value = entry.value;
  }
  *color = value;
  return rest;
}

void apply_colors(prompt_request& request, const char* value) {
  const char* second = parse_color(value, &request.color_fg, &request.color_fg_bright);
  const char* third = parse_color(second, &request.color_bg, nullptr);
  (void)parse_color(third, &request.color_alt, &request.color_alt_bright);
}
