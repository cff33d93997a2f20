#include "terminal/terminal_line.h"

#include <termios.h>
#include <unistd.h>

#include "secmem/wipe.h"
#include "terminal/terminal_input.h"

namespace {

// Only a control key counts: an erase or kill set to a printable character
// (the old "#" and "@") would make it impossible to type in a passphrase.
bool is_set_to(unsigned char configured, int key) {
  const bool control = configured < 0x20 || configured == KEY_DELETE;
  return control && configured != _POSIX_VDISABLE && configured == key;
}

void erase_character(line_buffer* line) {
  if (line->excess > 0) {
    --line->excess;
    return;
  }
  if (line->length == 0) return;
  // Back over UTF-8 continuation bytes to the start of the character.
  std::size_t start = line->length - 1;
  while (start > 0 && (static_cast<unsigned char>(line->text[start]) & 0xC0u) == 0x80u) --start;
  secure_wipe(line->text + start, line->length - start);
  line->length = start;
}

}  // namespace

void line_clear(line_buffer* line) {
  secure_wipe(line->text, line->length);
  line->length = 0;
  line->excess = 0;
}

line_result line_edit(line_buffer* line, int key, unsigned char erase_char,
                      unsigned char kill_char) {
  if (key == KEY_ESCAPE || key == KEY_CTRL_C) return line_result::cancel;
  if (key == '\r' || key == '\n') return line_result::enter;
  if (key == KEY_CTRL_D) {
    return line->length == 0 && line->excess == 0 ? line_result::cancel : line_result::more;
  }
  if (key == KEY_DELETE || key == KEY_CTRL_H || is_set_to(erase_char, key)) {
    erase_character(line);
  } else if (key == KEY_CTRL_U || is_set_to(kill_char, key)) {
    line_clear(line);
  } else if (key == KEY_IGNORED || (key < 0x20 && key != KEY_TAB) || key > 0xFF) {
    // nothing
  } else if (line->length + 1 < line->capacity) {
    line->text[line->length++] = static_cast<char>(key);
    line->text[line->length] = '\0';
  } else {
    ++line->excess;
  }
  return line_result::more;
}
