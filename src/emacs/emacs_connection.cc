// Finding, checking and connecting to the Emacs server socket.
#include "emacs/emacs_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "emacs/emacs_exchange.h"
#include "sys/syscalls.h"

int emacs_greeting_seconds = EMACS_GREETING_DEFAULT_SECONDS;

namespace {

// One line of a reason on stderr, unless the caller asked for quiet.
void tell(emacs_reasons reasons, const char* line) {
  if (reasons == emacs_reasons::told) reason_tell("%s", line);
}

// As perror(): "what: <the system's message>".
void tell_errno(emacs_reasons reasons, const char* what) {
  if (reasons == emacs_reasons::told) reason_tell_errno(what);
}

// The second line of every refusal of the socket itself: what a user who
// finds it in the agent's log needs to put it right.
void explain_socket(emacs_reasons reasons, const char* path, bool too_long) {
  if (reasons != emacs_reasons::told) return;
  char limit[80] = "";
  if (too_long) {
    std::snprintf(limit, sizeof limit,
                  ", one short enough for a socket path of at most %zu characters",
                  EMACS_SOCKET_PATH_MAX);
  }
  reason_tell(
      "%s: %s %s: start Emacs with the veilgate package listening (M-x veilgate-mode), "
      "and give Emacs and %s the same TMPDIR%s\n",
      program_name, REASON_SOCKET_UNUSABLE, path, program_starter, limit);
}

// A socket of ours that nobody listens on: left by an Emacs that was killed,
// or by a forward over ssh that ended, which also blocks the next forward.
void explain_stale(emacs_reasons reasons, const char* path) {
  if (reasons != emacs_reasons::told) return;
  reason_tell(
      "%s: the Emacs socket %s is stale, left by an Emacs or a forward over ssh that "
      "ended: start Emacs with the veilgate package listening (M-x veilgate-mode), or "
      "before forwarding again run \"%s --prepare-forward\" on this host\n",
      program_name, path, program_name);
}

// Fills `address` with the socket path. Returns 0 after a message when the
// path cannot be built or does not fit.
int socket_address(emacs_reasons reasons, sockaddr_un* address) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr) tmpdir = EMACS_SOCKET_TMPDIR_DEFAULT;
  // Two slashes, the folder's prefix, a uid of at most 10 digits, the name.
  const std::size_t size = std::strlen(tmpdir) + std::strlen(EMACS_SOCKET_FOLDER_PREFIX) +
                           std::strlen(EMACS_SOCKET_NAME) + 13;
  char* path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) {
    tell(reasons, "out of core\n");
    return 0;
  }
  const int length = std::snprintf(path, size, "%s/%s%u/%s", tmpdir, EMACS_SOCKET_FOLDER_PREFIX,
                                   static_cast<unsigned>(getuid()), EMACS_SOCKET_NAME);
  if (length < 0 || static_cast<std::size_t>(length) > EMACS_SOCKET_PATH_MAX) {
    tell(reasons, "socket name is too long\n");
    explain_socket(reasons, path, true);
    std::free(path);
    return 0;
  }
  static_assert(sizeof address->sun_path > EMACS_SOCKET_PATH_MAX);
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path, static_cast<std::size_t>(length) + 1);
  std::free(path);
  return 1;
}

// The file's owner is checked before anything is sent to it: a socket that
// another user put in our place could otherwise collect passphrases.
int socket_owned_by_us(emacs_reasons reasons, const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    tell_errno(reasons, "stat");
    return 0;
  }
  if (status.st_uid != geteuid()) {
    tell(reasons, "socket is not owned by the same user\n");
    return 0;
  }
  return 1;
}

// The file may be replaced between stat() and connect(); the peer's own
// credentials are what counts.
int peer_is_us(emacs_reasons reasons, emacs_link* link) {
  const int fd = link->emacs_socket;
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    tell_errno(reasons, "getsockopt");
    return 0;
  }
  link->peer_pid = peer.pid;
  if (peer.uid != geteuid()) {
    tell(reasons, "socket is not owned by the same user\n");
    return 0;
  }
  return 1;
}

// Why a greeting was not accepted, in one line.
void explain_greeting(emacs_reasons reasons, const char* path, const emacs_reply& got,
                      int timeout_seconds) {
  if (reasons != emacs_reasons::told) return;
  switch (got.end) {
    case emacs_reply_end::answered:
      reason_tell("%s: Emacs at %s refused the connection (ERR %lu)\n", program_name, path,
                  static_cast<unsigned long>(got.value));
      break;
    case emacs_reply_end::timed_out:
      reason_tell(
          "%s: Emacs at %s accepted the connection but did not answer within %d s: "
          "it is busy (a command that blocks Emacs is running, or Emacs is stopped)\n",
          program_name, path, timeout_seconds);
      break;
    case emacs_reply_end::closed:
      reason_tell(
          "%s: Emacs at %s closed the connection without a greeting (a forward over "
          "ssh does so when the Emacs at its other end is not listening)\n",
          program_name, path);
      break;
    case emacs_reply_end::failed:
      reason_tell("%s: no usable greeting from Emacs at %s\n", program_name, path);
      break;
  }
}

// The shorter of the two waits; a negative one sets no limit.
int greeting_wait(int timeout_seconds) {
  if (timeout_seconds < 0) return emacs_greeting_seconds;
  if (emacs_greeting_seconds < 0) return timeout_seconds;
  return timeout_seconds < emacs_greeting_seconds ? timeout_seconds : emacs_greeting_seconds;
}

}  // namespace

void emacs_disconnect(emacs_link* link) {
  if (link->emacs_socket >= 0) close(link->emacs_socket);
  link->emacs_socket = -1;
  link->send_fill = 0;
  emacs_drop_received(link);
}

error_value emacs_open(emacs_link* link, int timeout_seconds, emacs_reasons reasons) {
  assert(link->emacs_socket < 0);

  sockaddr_un address;
  if (socket_address(reasons, &address) == 0) return make_error(ERR_GENERAL);
  const char* const path = address.sun_path;
  reason_note_socket(path);
  if (socket_owned_by_us(reasons, path) == 0) {
    explain_socket(reasons, path, false);
    return make_error(ERR_GENERAL);
  }

  link->emacs_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  if (link->emacs_socket < 0) {
    tell_errno(reasons, "socket");
    return make_error(ERR_GENERAL);
  }
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
  if (connect(link->emacs_socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    const int reason = errno;
    tell_errno(reasons, "connect");
    emacs_disconnect(link);
    if (reason == ECONNREFUSED) {
      explain_stale(reasons, path);
    } else {
      explain_socket(reasons, path, false);
    }
    return make_error(ERR_GENERAL);
  }
  if (peer_is_us(reasons, link) == 0) {
    emacs_disconnect(link);
    explain_socket(reasons, path, false);
    return make_error(ERR_GENERAL);
  }

  // Emacs speaks first; its greeting says the server is ready for us.
  const int wait = greeting_wait(timeout_seconds);
  char greeting[EMACS_GREETING_SIZE] = {};
  const emacs_reply got = emacs_read_reply(link, wait, greeting, sizeof greeting);
  if (got.end != emacs_reply_end::answered || got.value != 0) {
    emacs_disconnect(link);
    explain_greeting(reasons, path, got, wait);
    return got.end == emacs_reply_end::timed_out ? got.value : make_error(ERR_GENERAL);
  }
  return 0;
}

error_value emacs_socket_address(sockaddr_un* address) {
  return socket_address(emacs_reasons::told, address) != 0 ? 0 : make_error(ERR_GENERAL);
}

bool emacs_connection_alive(const emacs_link* link) {
  if (link->emacs_socket < 0) return false;
  // Nothing is due before the first question: anything readable is the end
  // of the stream or bytes nobody asked for.
  // A failed look counts as dead too: replacing the connection costs little.
  pollfd watch{link->emacs_socket, POLLIN, 0};
  return sys.poll(&watch, 1, 0) == 0;
}
