// Start-up of the process: the program name, the libraries, the secure pool.
#pragma once

// First makes the process non-dumpable for its whole life (prctl
// PR_SET_DUMPABLE 0; ending with status 1 if that fails): its memory cannot
// be read through /proc or ptrace by the user's other processes, and a
// crash leaves no core. Then opens /dev/null on each of descriptors 0, 1 and 2 that is closed
// (ending with status 1 if that fails), so that nothing opened later takes
// a standard number. Then copies `name` into program_name (aborts when it is longer than 48
// characters), readies the error library, creates the secure pool with its
// wipe at exit, gives the protocol library the pool as its allocator, and
// ignores SIGPIPE so that a caller who goes away ends the session through
// the serving loop (and the pool is still wiped at exit).
void startup_init(const char* name);
