// Whether the keys typed on the terminal would reach the dialog alone.
//
// A terminal hands what is typed to the process group in its foreground. A
// dialog asked while another job is there (the user's shell, with the
// program that asks put in the background) shares the keys with it: the
// passphrase is split, and the rest lands in the shell, or is echoed.
//
// Contract
//   - terminal_check_foreground() takes the open device and the process
//     that asks: the caller's own process (the owner it named), or 0 when
//     none is known. It returns 0 when the dialog may ask, else the value for
//     EBUSY, with "<program>: <path>: ..." on stderr saying why and what to
//     do, and `refusal` set.
//   - The program's own controlling terminal (the askpass mode's /dev/tty,
//     say) is asked on exactly when the program's process group is in its
//     foreground: the keys then go to that group alone, and a background
//     job would be stopped by job control at the first change of modes.
//   - Any other terminal: the asking process must be in the terminal's
//     foreground process group: its /proc/<pid>/stat must name the device
//     as its terminal and its process group as the terminal's foreground
//     group (tpgid). A process that cannot be looked up is refused.
//   - No process known: the terminal is refused when some process has it as
//     its controlling terminal with a foreground group other than the
//     program's (found through /proc); a terminal that is no one's
//     controlling terminal is asked on. When the process table cannot be
//     read at all (/proc not mounted, or hidden), nobody's foreground can
//     be told: the terminal is refused, saying so.
//
// It reads no keys and changes no modes.
#pragma once

#include <sys/types.h>

#include "error/error_value.h"
#include "terminal/terminal_device.h"

error_value terminal_check_foreground(terminal_device* device, const char* path, pid_t asker);
