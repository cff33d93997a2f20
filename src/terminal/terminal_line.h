// The line editor of the passphrase entry: keys in, a line in a secure
// buffer out. Nothing is echoed; the editor only changes the buffer.
//
//   Enter (CR or LF)        ends the line
//   Backspace (DEL, ^H) or  erases the last character (a whole UTF-8
//   the terminal's erase    sequence)
//   Ctrl-U or the           erases the whole line
//   terminal's kill key
//   Ctrl-C, Escape          cancel
//   Ctrl-D                  cancels on an empty line, else does nothing
//   other control keys and  do nothing
//   escape sequences
//   anything else           is appended
//
// The buffer is the caller's (in the secure pool); one byte is kept for the
// terminating NUL, which line_edit() keeps in place. Bytes typed beyond
// the buffer are counted in `excess` instead of stored, so that erasing
// works as the user sees it and a too-long entry can be refused whole.
// Every erased byte is overwritten.
#pragma once

#include <cstddef>

struct line_buffer {
  char* text;
  std::size_t capacity;  // bytes of `text`, NUL included
  std::size_t length = 0;
  std::size_t excess = 0;
};

enum class line_result { more, enter, cancel };

line_result line_edit(line_buffer* line, int key, unsigned char erase_char,
                      unsigned char kill_char);

// Empties the line and overwrites what it held.
void line_clear(line_buffer* line);
