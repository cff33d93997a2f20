// The one seam through which the program's descriptor I/O passes.
//
// Every read, write, send, receive and wait on a descriptor goes through the
// table `sys`, which holds the real system calls. Tests replace entries to
// inject EINTR, short transfers and failures, and the real code then runs
// against them. The table is constant-initialised: it costs nothing at
// start-up.
//
// The helpers below add the two rules every caller wants: EINTR is retried,
// and a short write or send is completed by further calls. They return 0 or
// the errno of the failing call; EPIPE is an ordinary failure (the program
// ignores SIGPIPE and sends with MSG_NOSIGNAL).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "sys/deadline.h"

struct syscall_table {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*send)(int fd, const void* buf, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buf, size_t count, int flags);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

extern syscall_table sys;

// The real system calls, for restoring the table after a test.
extern const syscall_table sys_real;

// Reads at most `count` bytes, retrying EINTR. Returns what read(2) returns.
ssize_t sys_read_retry(int fd, void* buf, size_t count);

// Writes all `count` bytes. Returns 0, or the errno of the failing call.
int sys_write_all(int fd, const void* buf, size_t count);

// Sends all `count` bytes with `flags`. Returns 0, or the errno of the
// failing call.
int sys_send_all(int fd, const void* buf, size_t count, int flags);

enum class sys_wait { readable, timed_out, failed };

// Waits until `fd` can be read (or has reached its end) or the deadline
// passes. EINTR waits again for what is left. `failed` leaves the reason in errno (EBADF for a
// descriptor that is not open).
sys_wait sys_wait_readable(int fd, const sys_deadline& deadline);
