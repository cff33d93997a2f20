// Fitting the dialog's texts to the terminal's window, so that the question
// cannot push its own title off the screen.
//
// Contract
//   - terminal_window_size() is the window size the terminal reports; a
//     terminal that reports none (0 rows or columns) counts as 24 by 80.
//   - terminal_text_rows() counts the rows a text takes when written from
//     the start of a row, with lines wrapping at the window's width. The
//     count never falls short: every character beyond ASCII counts as two
//     columns (terminal_output.h).
//   - terminal_write_fitted() writes a text in at most `max_rows` rows and
//     ends it with a line feed. A text that does not fit is cut, inside a
//     line if need be, and ends in the cut marker: on a row of its own, or
//     behind a blank on the last row when it fits there. The marker is
//     terminal_cut_marker(columns), which fits the width whatever it is.
//     It returns the rows it wrote.
//   - terminal_write_fitted_open() does the same but ends with no line
//     feed, for a prompt that the entry follows on its last row.
//
// Nothing here reads the terminal's keys or changes its modes.
#pragma once

#include "contract/emacs_contract.h"  // TERMINAL_CUT_MARKERS

struct terminal_size {
  int rows;
  int columns;
};

terminal_size terminal_window_size(int fd);

int terminal_text_rows(const char* text, int columns);

const char* terminal_cut_marker(int columns);

int terminal_write_fitted(int fd, const char* text, int max_rows, int columns);

int terminal_write_fitted_open(int fd, const char* text, int max_rows, int columns);
