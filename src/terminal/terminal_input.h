// Keys from the terminal, one at a time, within the dialog's deadline.
//
// Contract
//   - terminal_next_key() waits through the system-call seam until a byte
//     arrives or the deadline passes (EINTR retried). A byte is handed back
//     as it is (0..255); Escape pressed alone is KEY_ESCAPE; an escape
//     sequence that a key sends (arrows, function keys: ESC [ ... or ESC O x,
//     arriving together) is read whole and handed back as KEY_IGNORED.
//   - Results: key_status::read, timed_out, failed (the terminal hung up
//     or the read or wait failed), or continued: the program was stopped
//     and continued meanwhile (terminal_signals.h), and the dialog must
//     set its modes and show its question again before it reads on.
//   - Bytes are read one by one into a single byte that is wiped before the
//     call returns: nothing typed stays behind in this unit.
#pragma once

#include "sys/deadline.h"

// Control keys the dialog gives a meaning to, as the terminal sends them.
inline constexpr int KEY_CTRL_C = 0x03;
inline constexpr int KEY_CTRL_D = 0x04;
inline constexpr int KEY_CTRL_H = 0x08;
inline constexpr int KEY_TAB = 0x09;
inline constexpr int KEY_CTRL_U = 0x15;
inline constexpr int KEY_DELETE = 0x7F;

// What terminal_next_key() hands back beside the bytes.
inline constexpr int KEY_ESCAPE = 256;
inline constexpr int KEY_IGNORED = 257;

enum class key_status { read, timed_out, failed, continued };

// The deadline is the whole dialog's: sys_deadline::after_seconds() of the
// request's time-out (negative: no limit).
key_status terminal_next_key(int fd, const sys_deadline& deadline, int* key);
