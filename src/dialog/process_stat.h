// What /proc tells of a process: its status line, /proc/PID/stat, for the
// checks that look at other processes (whether the dialog's owner still
// runs, which terminals Emacs holds, who is in the foreground of a
// terminal), and its names (/proc/PID/comm, status and cmdline) for the
// texts that describe it. The one reader of each of these files.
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

// The fields of the status line that say where a process stands.
struct process_status {
  char state;        // "R", "S", "Z", ...
  pid_t group;       // its process group
  dev_t terminal;    // its controlling terminal as a device number; 0: none
  pid_t foreground;  // that terminal's foreground group; -1: none
};

// Reads the status of `pid` (0: this process); false, with errno set as
// for process_stat_fields(), when it cannot be read or parsed.
bool process_status_of(pid_t pid, process_status* out);

// The device number of the kernel's tty_nr field: minor in bits 0-7 and
// 20-31, major in bits 8-19.
dev_t process_terminal_device(unsigned long tty_nr);

// Whether the process table can be read at all: this process's own status
// line is there. Without it (/proc not mounted, or hidden) the absence of
// another process's files says nothing about that process.
bool process_table_readable();

// The command name of `pid` (/proc/PID/comm, at most 15 bytes) without its
// line feed, into `name`, which holds `size` bytes; false, with "" there,
// when it cannot be read.
bool process_command_name(pid_t pid, char* name, std::size_t size);

// The name in /proc/PID/status (its "Name:" line), as a malloc() copy the
// caller frees, when the file's "Uid:" line shows the real user id `uid`;
// NULL when it does not, or the file cannot be read or holds no such lines.
// Only the first 399 bytes are read: both lines stand near its start.
char* process_status_name(pid_t pid, int uid);

// The command line of `pid` (/proc/PID/cmdline, at most `max` bytes) with
// its arguments joined by blanks, as a malloc() copy the caller frees; NULL
// when it is empty or cannot be read (a kernel thread has none).
char* process_command_line(pid_t pid, std::size_t max);
