// The status line of a process, /proc/PID/stat, for the checks that look
// at other processes: whether the dialog's owner still runs, and which
// terminals Emacs holds.
#pragma once

#include <sys/types.h>

#include <cstddef>

inline constexpr std::size_t PROCESS_STAT_SIZE = 512;

// Reads /proc/<pid>/stat (/proc/self/stat for pid 0) into `line`, which
// holds PROCESS_STAT_SIZE bytes, and returns the fields that follow the
// process name, from the state letter on ("S 1 2 3 34816 ..."). The name
// may hold blanks and parentheses, so they start after the last ')'.
// Returns NULL, with errno set, when the file cannot be read (ENOENT or
// ESRCH: there is no such process) or holds no such fields (EINVAL). The
// first 512 bytes always reach the fields: the name is at most 16 bytes.
const char* process_stat_fields(pid_t pid, char* line);
