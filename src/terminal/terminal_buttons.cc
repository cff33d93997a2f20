/*
 * Builds confirmation buttons one by one and finds the one a typed key answers. make_button()
 * compares against the finished buttons passed as `taken`, so a button made earlier keeps a
 * contested key. Keys are stored in lower case, so button_for_key() lowers only the typed one.
 */
#include "terminal/terminal_buttons.h"

#include <cctype>

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool usable(char c, const button* taken, std::size_t taken_count) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80 || std::isalnum(u) == 0) return false;
  for (std::size_t i = 0; i < taken_count; ++i) {
    if (taken[i].key == lower(c)) return false;
  }
  return true;
}

}  // namespace

void make_button(button* out, const char* label, const char* fallback, button_answer answer,
                 const button* taken, std::size_t taken_count) {
  const char* raw = label != nullptr && label[0] != '\0' ? label : fallback;
  out->answer = answer;
  out->key = '\0';
  std::size_t fill = 0;
  for (std::size_t i = 0; raw[i] != '\0' && fill + 1 < sizeof out->text; ++i) {
    char c = raw[i];
    // With 'n' taken, "_No" shows "No" and the loop below tries 'o'; a "_" at the very end is
    // shown itself.
    if (c == '_' && raw[i + 1] != '\0') {
      c = raw[++i];
      if (c != '_' && out->key == '\0' && usable(c, taken, taken_count)) out->key = lower(c);
    }
    out->text[fill++] = c;
  }
  out->text[fill] = '\0';
  for (std::size_t i = 0; out->key == '\0' && out->text[i] != '\0'; ++i) {
    if (usable(out->text[i], taken, taken_count)) out->key = lower(out->text[i]);
  }
  // If no digit is free either, the key stays '\0', which button_for_key() skips.
  for (char digit = '1'; out->key == '\0' && digit <= '9'; ++digit) {
    if (usable(digit, taken, taken_count)) out->key = digit;
  }
}

const button* button_for_key(const button* buttons, std::size_t count, int key) {
  // Checked before the cast, which could turn 0x161 into 'a'.
  if (key <= 0 || key >= 0x80) return nullptr;
  const char wanted = lower(static_cast<char>(key));
  for (std::size_t i = 0; i < count; ++i) {
    if (buttons[i].key != '\0' && buttons[i].key == wanted) return &buttons[i];
  }
  return nullptr;
}
