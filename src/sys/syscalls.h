// The one seam through which the program's descriptor I/O passes.
//
// Every read, write, send, receive and wait on a descriptor goes through the
// table `sys`, which holds the real system calls, and so do the touch file's
// time stamp and its pause. Tests replace entries to
// inject EINTR, short transfers and failures, and the real code then runs
// against them. The table is constant-initialised: it costs nothing at
// start-up.
//
// The helpers below add the two rules every caller wants: EINTR is retried,
// and a short write or send is completed by further calls. They return 0 or
// the errno of the failing call; EPIPE is an ordinary failure (the program
// ignores SIGPIPE and sends with MSG_NOSIGNAL).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>

#include <cstddef>

#include "error/error_value.h"
#include "sys/deadline.h"

struct syscall_table {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  ssize_t (*send)(int fd, const void* buf, size_t count, int flags);
  ssize_t (*recv)(int fd, void* buf, size_t count, int flags);
  int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
  int (*utimensat)(int dir_fd, const char* path, const timespec times[2], int flags);
  int (*nanosleep)(const timespec* duration, timespec* left);
};

extern syscall_table sys;

// The real system calls, for restoring the table after a test.
extern const syscall_table sys_real;

// Reads at most `count` bytes, retrying EINTR. Returns what read(2) returns.
ssize_t sys_read_retry(int fd, void* buf, size_t count);

// Writes all `count` bytes. Returns 0, or error_from_errno() for the
// failing call, with errno left as it set it (EIO for a write that took
// nothing).
error_value sys_write_all(int fd, const void* buf, size_t count);

// A descriptor watched for its end while another one is awaited: the
// caller's input while a dialog waits for Emacs. Only an end with nothing
// left to read counts (a pipe whose writers are all gone). Bytes waiting
// there are requests for the server loop, which this never reads: once any
// are seen, or the descriptor is not open, the watch stops (`fd` becomes
// -1) for the rest of the exchange.
struct sys_end_watch {
  int fd = -1;
};

enum class sys_event { ready, timed_out, failed, end_seen };

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT; an end or an
// error counts as ready, the next call then says what it is), the deadline
// passes, or `watch` (NULL, or fd -1: none) shows its end. EINTR waits
// again for what is left. `failed` leaves the reason in errno (EBADF for an
// `fd` that is not open).
sys_event sys_wait_for(int fd, short events, const sys_deadline& deadline, sys_end_watch* watch);

// Sends all `count` bytes with `flags` (MSG_DONTWAIT is added: the wait is
// poll()'s, bounded by `deadline`). `ready` once everything has left;
// `failed` with the reason in errno; `timed_out` or `end_seen` with
// `*sent` telling how much left before (a line may be cut short on the
// wire then).
sys_event sys_send_until(int fd, const void* buf, size_t count, int flags,
                         const sys_deadline& deadline, sys_end_watch* watch, size_t* sent);
