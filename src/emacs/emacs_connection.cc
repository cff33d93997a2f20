// Finding, checking and connecting to the Emacs server socket.
#include "emacs/emacs_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emacs/emacs_exchange.h"

int emacs_socket = -1;

namespace {

constexpr const char* EMACS_SOCKET_NAME = "veilgate";

// Fills `address` with the socket path. Returns 0 after a message when the
// path cannot be built or does not fit.
int socket_address(sockaddr_un* address) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr) tmpdir = "/tmp";
  // "/emacs" and "/" and the name are 15 characters, a uid at most 10 digits.
  const std::size_t size = std::strlen(tmpdir) + 26;
  char* path = static_cast<char*>(std::malloc(size));
  if (path == nullptr) {
    std::fputs("out of core\n", stderr);
    return 0;
  }
  const int length = std::snprintf(path, size, "%s/emacs%u/%s", tmpdir,
                                   static_cast<unsigned>(getuid()), EMACS_SOCKET_NAME);
  if (length < 0 || static_cast<std::size_t>(length) > EMACS_SOCKET_PATH_MAX) {
    std::fputs("socket name is too long\n", stderr);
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
int socket_owned_by_us(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) {
    std::perror("stat");
    return 0;
  }
  if (status.st_uid != geteuid()) {
    std::fputs("socket is not owned by the same user\n", stderr);
    return 0;
  }
  return 1;
}

// The file may be replaced between stat() and connect(); the peer's own
// credentials are what counts.
int peer_is_us(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    std::perror("getsockopt");
    return 0;
  }
  if (peer.uid != geteuid()) {
    std::fputs("socket is not owned by the same user\n", stderr);
    return 0;
  }
  return 1;
}

}  // namespace

void emacs_drop_if_out_of_step() {
  if (emacs_socket < 0) return;
  pollfd idle = {emacs_socket, POLLIN, 0};
  if (poll(&idle, 1, 0) != 0) emacs_disconnect();
}

void emacs_disconnect() {
  if (emacs_socket >= 0) close(emacs_socket);
  emacs_socket = -1;
  send_fill = 0;
}

int emacs_connect() {
  assert(emacs_socket < 0);

  sockaddr_un address;
  if (socket_address(&address) == 0) return 0;
  if (socket_owned_by_us(address.sun_path) == 0) return 0;

  emacs_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  if (emacs_socket < 0) {
    std::perror("socket");
    return 0;
  }
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path));
  if (connect(emacs_socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    std::perror("connect");
    emacs_disconnect();
    return 0;
  }
  if (peer_is_us(emacs_socket) == 0) {
    emacs_disconnect();
    return 0;
  }

  // Emacs speaks first; its greeting says the server is ready for us.
  char greeting[EMACS_GREETING_SIZE] = {};
  if (emacs_read_reply(emacs_socket, EMACS_GREETING_TIMEOUT_SECONDS, greeting, sizeof greeting) !=
      0) {
    emacs_disconnect();
    return 0;
  }
  return 1;
}
