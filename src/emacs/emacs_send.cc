// The write-behind buffer toward Emacs.
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "dialog/reason.h"
#include "emacs/emacs_exchange.h"
#include "sys/syscalls.h"

char send_buffer[EMACS_SEND_BUFFER_SIZE];
int send_fill = 0;

// Sends everything waiting. MSG_NOSIGNAL turns a vanished Emacs into EPIPE
// instead of ending the program.
int emacs_flush(int fd) {
  if (send_fill == 0) return 1;
  const int failed =
      sys_send_all(fd, send_buffer, static_cast<std::size_t>(send_fill), MSG_NOSIGNAL);
  if (failed != 0) {
    reason_tell("failed to send %d bytes to socket: %s\n", send_fill, std::strerror(failed));
    send_fill = 0;
    return 0;
  }
  send_fill = 0;
  return 1;
}

int emacs_queue_text(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const std::size_t room = static_cast<std::size_t>(EMACS_SEND_BUFFER_SIZE - send_fill);
    const std::size_t take = left < room ? left : room;
    std::memcpy(send_buffer + send_fill, text, take);
    send_fill += static_cast<int>(take);
    text += take;
    left -= take;
    if (send_fill == EMACS_SEND_BUFFER_SIZE && emacs_flush(fd) == 0) return 0;
  }
  return 1;
}

int emacs_send_text(int fd, const char* text) {
  if (text[0] == '\0') return 1;
  if (emacs_queue_text(fd, text) == 0) return 0;
  // Only the text's last byte counts: every text ends a line only at its end.
  if (text[std::strlen(text) - 1] == '\n') return emacs_flush(fd);
  return 1;
}
