// Writing the dialog's texts to the terminal.
//
// The texts come from the caller and, through it, from outside (a key's
// user id in a description, a process's command line in the title). A
// terminal acts on control characters and escape sequences, so
// terminal_write_text() shows only line feeds, tabs, printable ASCII and
// well-formed UTF-8 characters from U+00A0 up; every other byte (C0 and C1
// controls, DEL, broken UTF-8) is written as "?", and so is every format
// character (bidirectional marks, overrides and isolates, zero-width and
// other invisible characters, the byte order mark). UTF-8 is otherwise
// written as it is.
//
// Results are 0 or the error value of the failed write (EINTR retried,
// short writes completed, through the system-call seam).
#pragma once

#include <cstddef>

#include "error/error_value.h"

error_value terminal_write_text(int fd, const char* text);

// The first `size` bytes of `text` (or up to its NUL), as terminal_write_text()
// writes them; a character cut at `size` is shown as "?".
error_value terminal_write_text_n(int fd, const char* text, std::size_t size);

// The length in bytes of the character at the start of `text` (a byte that
// is no whole character counts as one), and in `*columns` the most columns
// it takes as terminal_write_text() shows it. A line feed or tab counts as
// one column here; the caller knows where the line is.
std::size_t terminal_next_character(const char* text, int* columns);

// The program's own texts, written as they are.
error_value terminal_write_raw(int fd, const char* text);
