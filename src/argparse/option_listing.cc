// The option listing of the help text and the --dump-options listing.
//
// A row's name part is " -x, --name VALUE   " (or three spaces instead of
// " -x" for ids without a short form). Help texts start at the description
// column: the widest name part that is at most 34 characters, plus 10. A
// wider name part pushes its text onto the next line instead of widening
// every row.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "argparse/argparse.h"
#include "argparse/help_output.h"
#include "argparse/option_listing.h"

namespace {

constexpr std::size_t LISTING_MAX_COUNTED = 34;
constexpr std::size_t LISTING_GAP = 10;

bool is_header_row(const option_spec& row) {
  return row.help_text != nullptr && row.help_text[0] == '@';
}

bool has_value_name(const option_spec& row) {
  return row.help_text != nullptr && row.help_text[0] == '|';
}

// The value name behind the first "|", up to the next "|" or the end.
std::size_t value_name_length(const option_spec& row) {
  return std::strcspn(row.help_text + 1, "|");
}

std::size_t description_column(const option_spec* table) {
  std::size_t width = 0;
  for (const option_spec* row = table; row->id != 0; ++row) {
    if (row->long_name == nullptr || is_header_row(*row)) continue;
    std::size_t length = std::strlen(row->long_name);
    if (has_value_name(*row)) {
      length += value_name_length(*row);
      if (row->help_text[1] != '=') ++length;  // the space before the name
    }
    if (length <= LISTING_MAX_COUNTED && length > width) width = length;
  }
  return width + LISTING_GAP;
}

std::size_t emit_char(char character) {
  const char text[2] = {character, '\0'};
  return emit_strings(0, text, nullptr);
}

std::size_t emit_value_name(const option_spec& row) {
  std::size_t column = 0;
  const char* name = row.help_text + 1;
  const std::size_t length = value_name_length(row);
  if (name[0] != '=') column += emit_strings(0, " ", nullptr);
  for (std::size_t i = 0; i < length; ++i) column += emit_char(name[i]);
  return column;
}

void emit_spaces(std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) emit_strings(0, " ", nullptr);
}

// Writes `text`; an inner line break continues at `indent`, a final one is
// dropped.
void emit_indented(const char* text, std::size_t indent) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\n') {
      emit_char(*p);
    } else if (p[1] != '\0') {
      emit_strings(0, "\n", nullptr);
      emit_spaces(indent);
    }
  }
}

void print_header_row(const option_spec& row) {
  const char* text = row.help_text + 1;
  if (text[0] == '\0') return;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\n' || p[1] != '\0') emit_char(*p);
  }
  emit_strings(0, "\n", nullptr);
}

void print_row(const option_spec& row, std::size_t desc_column) {
  const bool has_short = row.id <= 255;
  std::size_t column = 0;
  if (has_short) {
    column += emit_strings(0, " -", nullptr);
    column += emit_char(static_cast<char>(row.id));
  } else {
    column += emit_strings(0, "   ", nullptr);
  }
  if (row.long_name != nullptr) {
    column += emit_strings(0, has_short ? "," : " ", " --", row.long_name, nullptr);
    if (has_value_name(row)) column += emit_value_name(row);
    column += emit_strings(0, "   ", nullptr);
  } else if (has_value_name(row)) {
    column += emit_strings(0, " ", nullptr);
    const char* name = row.help_text + 1;
    const std::size_t length = value_name_length(row);
    for (std::size_t i = 0; i < length; ++i) column += emit_char(name[i]);
  }
  if (column < desc_column) {
    emit_spaces(desc_column - column);
    column = desc_column;
  }
  if (row.help_text == nullptr) {
    emit_strings(0, "\n", nullptr);
    return;
  }
  const char* text = row.help_text;
  if (has_value_name(row)) {
    const char* close = std::strchr(row.help_text + 1, '|');
    text = close != nullptr ? close + 1 : "";
  }
  if (column > desc_column && text[0] != '\0') {
    emit_strings(0, "\n", nullptr);
    emit_spaces(desc_column);
  }
  emit_indented(text, desc_column);
  emit_strings(0, "\n", nullptr);
}

}  // namespace

void print_option_listing(const option_spec* table, const option_spec* builtins) {
  // The program's rows set the column; the built-ins follow it (a wider
  // name puts its text on the next line), or set it when there are none.
  const option_spec* measured = table[0].id != 0 ? table : builtins;
  const std::size_t desc_column = measured[0].id != 0 ? description_column(measured) : LISTING_GAP;
  if (!is_header_row(table[0])) emit_strings(0, "Options:", "\n", nullptr);
  for (const option_spec* part : {table, builtins}) {
    for (const option_spec* row = part; row->id != 0; ++row) {
      if (is_header_row(*row)) {
        print_header_row(*row);
      } else {
        print_row(*row, desc_column);
      }
    }
  }
}

void print_option_names(const option_spec* table) {
  for (const option_spec* row = table; row->id != 0; ++row) {
    if (row->long_name == nullptr || (row->spec_flags & SPEC_IGNORE) != 0) continue;
    emit_strings(0, "--", row->long_name, "\n", nullptr);
  }
  emit_strings(0, "--dump-options\n--help\n--version\n--warranty\n", nullptr);
  emit_exit(0);
}
