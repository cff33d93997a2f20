#include "terminal/terminal_layout.h"

#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>

#include "terminal/terminal_output.h"

namespace {

constexpr int DEFAULT_ROWS = 24;
constexpr int DEFAULT_COLUMNS = 80;
constexpr int TAB_STOP = 8;

// Where a text stands after some of it is written: the rows begun, and the
// column in the last of them.
struct position {
  int rows = 1;
  int column = 0;
};

// The position after the character at `text`, of `length` bytes and
// `width` columns, is written at `at`.
position advance(position at, char first, int width, int columns) {
  if (first == '\n') return {at.rows + 1, 0};
  if (first == '\t') width = TAB_STOP - at.column % TAB_STOP;
  if (at.column + width > columns) {
    ++at.rows;
    at.column = 0;
    if (first == '\t') width = TAB_STOP;
  }
  at.column += width;
  return at;
}

}  // namespace

terminal_size terminal_window_size(int fd) {
  winsize size{};
  terminal_size result{DEFAULT_ROWS, DEFAULT_COLUMNS};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    result.rows = size.ws_row;
    result.columns = size.ws_col;
  }
  return result;
}

int terminal_text_rows(const char* text, int columns) {
  position at;
  const std::size_t size = std::strlen(text);
  for (std::size_t i = 0; i < size;) {
    int width = 0;
    const std::size_t length = terminal_next_character(text + i, &width);
    at = advance(at, text[i], width, columns);
    i += length;
  }
  // A final line feed ends the last row rather than starting one.
  if (size > 0 && text[size - 1] == '\n') --at.rows;
  return at.rows;
}

int terminal_write_fitted(int fd, const char* text, int max_rows, int columns) {
  if (max_rows <= 0) return 0;
  const std::size_t size = std::strlen(text);
  const int rows = terminal_text_rows(text, columns);
  if (rows <= max_rows) {
    (void)terminal_write_text(fd, text);
    if (size == 0 || text[size - 1] != '\n') (void)terminal_write_raw(fd, "\n");
    return rows;
  }
  // What fits in the rows before the marker's: the text up to the first
  // character that would begin one row more.
  position at;
  std::size_t shown = 0;
  while (shown < size) {
    int width = 0;
    const std::size_t length = terminal_next_character(text + shown, &width);
    const position next = advance(at, text[shown], width, columns);
    if (next.rows > max_rows - 1) break;
    at = next;
    shown += length;
  }
  if (shown > 0) {
    (void)terminal_write_text_n(fd, text, shown);
    if (text[shown - 1] != '\n') (void)terminal_write_raw(fd, "\n");
  }
  (void)terminal_write_raw(fd, TERMINAL_CUT_MARKER);
  (void)terminal_write_raw(fd, "\n");
  return max_rows;
}
