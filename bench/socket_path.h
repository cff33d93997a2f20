/* The socket path both sides compute: $TMPDIR/emacs<uid>/veilgate, with /tmp
 * only when TMPDIR is unset. Shared by the stand-in and the floor programs. */
#ifndef BENCH_SOCKET_PATH_H
#define BENCH_SOCKET_PATH_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

/* Fills `dir` with the per-user directory and `address` with the socket.
 * Returns 0, or -1 when the path does not fit. */
static inline int bench_socket_path(char* dir, size_t dir_size, struct sockaddr_un* address) {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir == NULL) tmpdir = "/tmp";
  int n = snprintf(dir, dir_size, "%s/emacs%u", tmpdir, (unsigned)getuid());
  if (n < 0 || (size_t)n >= dir_size) return -1;
  address->sun_family = AF_UNIX;
  n = snprintf(address->sun_path, sizeof address->sun_path, "%s/veilgate", dir);
  if (n < 0 || (size_t)n >= sizeof address->sun_path) return -1;
  return 0;
}

#endif
