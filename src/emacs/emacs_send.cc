// The write-behind buffer toward Emacs.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dialog/reason.h"
#include "emacs/emacs_exchange.h"
#include "sys/syscalls.h"

// Sends everything waiting, within the wait's deadline: an Emacs that stops
// reading cannot hold the dialog past it. MSG_NOSIGNAL turns a vanished
// Emacs into EPIPE instead of ending the program.
error_value emacs_flush(emacs_link* link, emacs_wait* wait) {
  if (link->send_fill == 0) return 0;
  emacs_wait unbounded;
  if (wait == nullptr) wait = &unbounded;
  std::size_t sent = 0;
  error_value failure = make_error(ERR_WRITE);
  const sys_event event = sys_send_until(link->emacs_socket, link->send_buffer,
                                         static_cast<std::size_t>(link->send_fill), MSG_NOSIGNAL,
                                         wait->until, &wait->caller, &sent);
  if (sent > 0) wait->mid_line = link->send_buffer[sent - 1] != '\n';
  switch (event) {
    case sys_event::ready:
      link->send_fill = 0;
      return 0;
    case sys_event::timed_out:
      wait->end = emacs_wait_end::timed_out;
      failure = make_error(ERR_TIMEOUT);
      reason_tell("failed to send %d bytes to socket within the time-out\n",
                  link->send_fill - static_cast<int>(sent));
      break;
    case sys_event::end_seen:
      wait->end = emacs_wait_end::caller_gone;
      failure = make_error(ERR_GENERAL);
      break;
    case sys_event::failed:
      reason_tell("failed to send %d bytes to socket: %s\n", link->send_fill, std::strerror(errno));
      break;
  }
  link->send_fill = 0;
  return failure;
}

error_value emacs_queue_text(emacs_link* link, const char* text, emacs_wait* wait) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const std::size_t room = static_cast<std::size_t>(EMACS_SEND_BUFFER_SIZE - link->send_fill);
    const std::size_t take = left < room ? left : room;
    std::memcpy(link->send_buffer + link->send_fill, text, take);
    link->send_fill += static_cast<int>(take);
    text += take;
    left -= take;
    if (link->send_fill == EMACS_SEND_BUFFER_SIZE) {
      const error_value failed = emacs_flush(link, wait);
      if (failed != 0) return failed;
    }
  }
  return 0;
}

error_value emacs_send_text(emacs_link* link, const char* text, emacs_wait* wait) {
  if (text[0] == '\0') return 0;
  const error_value failed = emacs_queue_text(link, text, wait);
  if (failed != 0) return failed;
  // Only the text's last byte counts: every text ends a line only at its end.
  if (text[std::strlen(text) - 1] == '\n') return emacs_flush(link, wait);
  return 0;
}

void emacs_send_cancel(emacs_link* link, const emacs_wait& wait, const char* reason) {
  link->send_fill = 0;
  // After half a line the word would land inside it; the close alone says it.
  if (wait.mid_line) return;
  char line[32];
  const int length = std::snprintf(line, sizeof line, "%s %s\n", EMACS_CANCEL, reason);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  sys_end_watch none;
  std::size_t sent = 0;
  (void)sys_send_until(link->emacs_socket, line, static_cast<std::size_t>(length), MSG_NOSIGNAL,
                       sys_deadline::after_seconds(0), &none, &sent);
}
