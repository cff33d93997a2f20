// The user's terminal as the dialog uses it: opened by name, checked, its
// modes saved and put back.
//
// Contract
//   - terminal_open() takes a path that must name a character device that
//     is a terminal; anything else (a file, a pipe, a missing name) is
//     refused before a byte is read, with "<program>: ..." on stderr and an
//     error value: the value for ENOTTY when no path is given or the device
//     is no terminal, the system's value for a device that cannot be opened. The device is opened
//     O_RDWR | O_NOCTTY, so it never becomes the program's controlling terminal. No path: the
//     message says why with `terminal_unnamed_reason`.
//   - A terminal that is not owned by the program's real user is refused
//     (the value for EACCES): what it shows, another user sees, and what is
//     typed there, another user typed. For /dev/tty and /dev/console the
//     owner is that of the terminal they stand for. `device` is that
//     terminal's device number.
//   - Whose keys the terminal's are is checked apart, by
//     terminal_foreground.h.
//   - A refusal may set `refusal`, a short reason for the caller.
//   - terminal_save_modes() keeps the device's modes; then
//     terminal_enter_dialog_mode() turns off echo, canonical input and the
//     keys that send signals (Ctrl-C reaches the dialog as a key), and drops
//     type-ahead. terminal_restore_modes() puts the saved modes back when
//     they were changed; terminal_close() does that too and closes the
//     device. Both are safe to call on every way out, once or more. The
//     modes go back with SIGTTOU blocked: should the program have been put
//     in the background meanwhile, it is not stopped with echo still off.
//   - The saved modes are also what terminal_signals.h restores when a
//     signal ends the program during the dialog.
//
// It reads nothing; see terminal_input.h.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include "error/error_value.h"

struct terminal_device {
  int fd = -1;
  dev_t device = 0;
  const char* refusal = nullptr;
  termios saved{};
  bool modes_changed = false;
  // Erase and kill characters of the terminal's own settings, for the
  // line editor beside Backspace and Ctrl-U.
  unsigned char erase_char = 0x7F;
  unsigned char kill_char = 0x15;
};

// Why no terminal was named, for the message: "the caller named none"
// unless the mode of the program says otherwise.
extern const char* terminal_unnamed_reason;

error_value terminal_open(const char* path, terminal_device* device);

error_value terminal_save_modes(terminal_device* device);

error_value terminal_enter_dialog_mode(terminal_device* device);

void terminal_restore_modes(terminal_device* device);

void terminal_close(terminal_device* device);
