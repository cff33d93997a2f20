// One text command to Emacs: keyword, blank, escaped argument, line feed.
#include <cstdio>
#include <cstdlib>

#include "emacs/emacs_connection.h"
#include "emacs/emacs_exchange.h"

namespace {

bool needs_escape(char c) {
  return c == '\n' || c == '\r' || c == '%';
}

}  // namespace

std::size_t emacs_escaped_length(const char* argument) {
  std::size_t length = 0;
  for (const char* p = argument; *p != '\0'; ++p) length += needs_escape(*p) ? 3u : 1u;
  return length;
}

void emacs_escape(const char* argument, char* out) {
  for (const char* p = argument; *p != '\0'; ++p) {
    if (needs_escape(*p)) {
      std::snprintf(out, 4, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(*p)));
      out += 3;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

int emacs_queue_command(const char* keyword, const char* argument) {
  // Escaped first, so that a failed allocation leaves no half command behind
  // in the send buffer to precede the next line.
  char* escaped = static_cast<char*>(std::malloc(emacs_escaped_length(argument) + 1));
  if (escaped == nullptr) return 0;
  emacs_escape(argument, escaped);
  const bool queued =
      emacs_queue_text(emacs_socket, keyword) != 0 && emacs_queue_text(emacs_socket, " ") != 0 &&
      emacs_queue_text(emacs_socket, escaped) != 0 && emacs_queue_text(emacs_socket, "\n") != 0;
  std::free(escaped);
  return queued ? 1 : -1;
}
