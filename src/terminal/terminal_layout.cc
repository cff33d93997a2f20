#include "terminal/terminal_layout.h"

#include <sys/ioctl.h>

#include <cstddef>
#include <cstring>
#include <iterator>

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

const char* terminal_cut_marker(int columns) {
  for (const char* marker : TERMINAL_CUT_MARKERS) {
    if (static_cast<int>(std::strlen(marker)) <= columns) return marker;
  }
  return TERMINAL_CUT_MARKERS[std::size(TERMINAL_CUT_MARKERS) - 1];
}

namespace {

// terminal_write_fitted(), ending the text with a line feed when
// `end_line`; the rows written.
int write_fitted(int fd, const char* text, int max_rows, int columns, bool end_line) {
  if (max_rows <= 0) return 0;
  const std::size_t size = std::strlen(text);
  const int rows = terminal_text_rows(text, columns);
  if (rows <= max_rows) {
    (void)terminal_write_text(fd, text);
    if (end_line && (size == 0 || text[size - 1] != '\n')) (void)terminal_write_raw(fd, "\n");
    return rows;
  }
  const char* marker = terminal_cut_marker(columns);
  // On the last row, the text keeps what leaves room for a blank and the
  // marker behind it.
  const int last_row_room = columns - static_cast<int>(std::strlen(marker)) - 1;
  position at;
  std::size_t shown = 0;
  while (shown < size) {
    int width = 0;
    const std::size_t length = terminal_next_character(text + shown, &width);
    const position next = advance(at, text[shown], width, columns);
    if (next.rows > max_rows) break;
    if (next.rows == max_rows && (text[shown] == '\n' || next.column > last_row_room)) break;
    at = next;
    shown += length;
  }
  (void)terminal_write_text_n(fd, text, shown);
  int written = at.rows;
  if (at.column > 0 && at.rows < max_rows) {
    (void)terminal_write_raw(fd, "\n");
    ++written;
  } else if (at.column > 0) {
    (void)terminal_write_raw(fd, " ");
  }
  (void)terminal_write_raw(fd, marker);
  if (end_line) (void)terminal_write_raw(fd, "\n");
  return written;
}

}  // namespace

int terminal_write_fitted(int fd, const char* text, int max_rows, int columns) {
  return write_fitted(fd, text, max_rows, columns, true);
}

int terminal_write_fitted_open(int fd, const char* text, int max_rows, int columns) {
  return write_fitted(fd, text, max_rows, columns, false);
}
