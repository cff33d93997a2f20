/* The start-up floor: the least a program can do before it greets its
 * caller. Connects to the Emacs socket, reads the greeting line, prints
 * "OK", then waits for the end of its input. */
#include <string.h>
#include <sys/socket.h>

#include "../socket_path.h"

int main(void) {
  char dir[200];
  struct sockaddr_un address = {0};
  if (bench_socket_path(dir, sizeof dir, &address) != 0) return 1;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  char buffer[256];
  size_t held = 0;
  while (memchr(buffer, '\n', held) == NULL) {
    ssize_t got = read(fd, buffer + held, sizeof buffer - held);
    if (got <= 0) return 1;
    held += (size_t)got;
    if (held == sizeof buffer) return 1;
  }
  if (write(1, "OK\n", 3) != 3) return 1;
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
