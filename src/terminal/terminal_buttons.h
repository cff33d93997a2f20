// The buttons of a confirmation on the terminal: each label shown with the
// key that answers it.
//
// A "_" in a label marks the next character as the button's key and is not
// shown; "__" shows one "_". The key is the marked character in lower case
// when it is a letter or digit that no earlier button took, else the first
// free letter or digit of the shown text, else the first free digit 1..9.
// Keys compare without regard to letter case.
//
// Labels longer than the button's text buffer are cut.
#pragma once

#include <cstddef>

inline constexpr std::size_t BUTTON_TEXT_SIZE = 128;

enum class button_answer { ok, notok, cancel };

struct button {
  char text[BUTTON_TEXT_SIZE];
  char key;
  button_answer answer;
};

// Fills `out` from `label`, or `fallback` when the label is null or empty,
// choosing a key that none of the `taken_count` buttons before it has.
void make_button(button* out, const char* label, const char* fallback, button_answer answer,
                 const button* taken, std::size_t taken_count);

// The button whose key is `key`, or nullptr.
const button* button_for_key(const button* buttons, std::size_t count, int key);
