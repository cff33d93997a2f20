// Whether a terminal is one that a given process (the user's Emacs) has
// open: its controlling terminal or any descriptor on a terminal device,
// as a daemon's client frames each hold one.
//
// A busy Emacs does not read its terminals, but it will again: a question
// drawn on one of them meanwhile has its keys split between Emacs and the
// program. The route asks on the terminal only when this says no.
//
// Contract
//   - process_holds_terminal(pid, path) compares the device that `path`
//     names (its st_rdev; "/dev/tty" stands for this program's own
//     controlling terminal) with the controlling terminal in
//     /proc/PID/stat and the devices behind /proc/PID/fd: `yes` when one
//     is the same device.
//   - `no` when `path` names no character device, and when the process's
//     files cannot be read while the process table can (it has ended, or
//     is another user's): then nothing is known against asking.
//   - `unknown` when the process table cannot be read at all (/proc not
//     mounted, or hidden): the caller must not ask there.
//
// Only /proc is read; nothing is opened on the terminal itself.
#pragma once

#include <sys/types.h>

enum class terminal_holding { no, yes, unknown };

terminal_holding process_holds_terminal(pid_t pid, const char* path);
