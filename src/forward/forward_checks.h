// The two checks of the preparing mode (forward/prepare_forward.h), each
// printing its reasons as "<program>: ..." lines on standard error.
#pragma once

// Makes `dir` with mode 0700 when missing; returns 1 when it is then a
// directory of the effective user that group and others cannot use, else 0.
int forward_directory_ready(const char* dir);

// Returns 1 when nothing is left at `path`: there was nothing, or our stale
// socket, now removed. Returns 0 when something else is there (a listener,
// another user's socket, a file that is not a socket) or it cannot be told.
int forward_socket_cleared(const char* path);
