// Writing the dialog's texts to the terminal.
//
// The texts come from the caller and, through it, from outside (a key's
// user id in a description, a process's command line in the title). A
// terminal acts on control characters and escape sequences, so
// terminal_write_text() shows only line feeds, tabs, printable ASCII and
// well-formed UTF-8 characters from U+00A0 up; every other byte (C0 and C1
// controls, DEL, broken UTF-8) is written as "?". UTF-8 is otherwise
// written as it is.
//
// Results are 0 or the errno of the failed write (EINTR retried, short
// writes completed, through the system-call seam).
#pragma once

int terminal_write_text(int fd, const char* text);

// The program's own texts, written as they are.
int terminal_write_raw(int fd, const char* text);
