// The version text, the help text around the option listing, the licence
// notice and the short usage reports.
#include <cstdlib>

#include "argparse/argparse.h"
#include "argparse/help_output.h"
#include "argparse/option_listing.h"

namespace {

// Writes each present item of [first, last] followed by `suffix`.
void emit_items(int first, int last, const char* suffix) {
  // The range includes both ends, so emit_items(18, 18, "") writes item 18 alone if it has a text,
  // and nothing otherwise.
  for (int item = first; item <= last; ++item) {
    const char* text = usage_text(item);
    if (text != nullptr) emit_strings(0, text, suffix, nullptr);
  }
}

// Item 42 has no default text, so without a provider that returns a text starting with '1' the
// usage line stays out of the help.
bool help_shows_usage_line() {
  const char* switches = usage_text(42);
  return switches != nullptr && switches[0] == '1';
}

// Reads line[0] without a null test, which holds because item 40 falls back to "". An empty text
// gets no line feed either, so no blank line appears.
void emit_usage_line() {
  const char* line = usage_text(40);
  emit_strings(1, line, nullptr);
  if (line[0] != '\0') emit_strings(1, "\n", nullptr);
}

}  // namespace

void print_version() {
  emit_strings(0, usage_text(11), nullptr);
  const char* package = usage_text(12);
  if (package != nullptr) emit_strings(0, " (", package, ")", nullptr);
  emit_strings(0, " ", usage_text(13), "\n", nullptr);
  emit_items(20, 29, "\n");
  emit_strings(0, usage_text(14), "\n", nullptr);
  emit_strings(0, usage_text(10), "\n", nullptr);
  emit_strings(0, usage_text(15), nullptr);
  emit_items(18, 18, "");
  emit_items(30, 39, "");
  emit_flush(0);
}

void print_warranty() {
  emit_strings(0, usage_text(16), "\n", nullptr);
  std::exit(0);
}

// Only level 0, and levels without a case, return to the caller. Level 1 ends the process with
// status 2, level 2 with status 0.
void print_usage(int level) {
  switch (level) {
    case 0:
      emit_strings(1, usage_text(11), " ", usage_text(13), "; ", usage_text(14), "\n", nullptr);
      emit_flush(1);
      return;
    case 1:
      emit_usage_line();
      std::exit(2);
    case 2:
      if (help_shows_usage_line()) emit_usage_line();
      emit_strings(0, usage_text(41), "\n", nullptr);
      std::exit(0);
    default:
      return;
  }
}

void print_help(const option_spec* table, std::uint32_t control) {
  print_version();
  emit_strings(0, "\n", nullptr);
  if (help_shows_usage_line()) emit_usage_line();
  emit_strings(0, usage_text(41), "\n", nullptr);
  // The first row decides for the whole table: if it has no help text, the listing is left out
  // even when later rows have one.
  if (table[0].id != 0 && table[0].help_text != nullptr) {
    print_option_listing(table);
    if ((control & CTL_SINGLE_DASH) != 0) {
      emit_strings(0, "\n(A single dash may be used instead of the double ones)\n", nullptr);
    }
  }
  const char* footer = usage_text(19);
  if (footer != nullptr) emit_strings(0, "\n", footer, nullptr);
  emit_flush(0);
  std::exit(0);
}
