// What an earlier forward left at the socket path: a stale socket goes, a
// live one stays and is named.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "dialog/process_stat.h"
#include "dialog/program_name.h"
#include "dialog/reason.h"
#include "forward/forward_checks.h"

namespace {

// Finds out whether a socket path is free for a new forward. What is there is tested for type and
// owner, then probed with a connect: an accepted connection means a live listener, which is named
// from its peer credentials, while a refused one means a stale socket, which is unlinked. Every
// way to 0 reports its reason first.
void refuse(const char* path, const char* reason) {
  reason_tell("%s: cannot prepare the forward at %s: %s\n", program_name, path, reason);
}

// The command name of process `pid`, or "?" when it cannot be read.
void process_name(pid_t pid, char* name, std::size_t size) {
  if (!process_command_name(pid, name, size)) std::snprintf(name, size, "?");
}

// Says who listens on the connected socket `fd`.
void refuse_live(const char* path, int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // For the connecting side, SO_PEERCRED gives the credentials recorded when the listener called
  // listen(), so the process can be named without waiting for it to accept.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    refuse(path, "something listens on it");
    return;
  }
  char name[64];
  process_name(peer.pid, name, sizeof name);
  reason_tell(
      "%s: cannot prepare the forward at %s: process %ld (%s) of user id %u listens "
      "on it: a forward to it is in place already, or an Emacs on this host listens there\n",
      program_name, path, static_cast<long>(peer.pid), name, static_cast<unsigned>(peer.uid));
}

// 1 when nothing accepts connections on `path` (and it may go), else 0.
int socket_is_stale(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    refuse(path, std::strerror(errno));
    return 0;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  // The length counts the whole of `path`, so the path must fit in sun_path with its NUL;
  // prepare_forward_main passes one that it took from a sockaddr_un.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path));
  int stale = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    refuse_live(path, fd);
  } else if (errno == ECONNREFUSED) {
    stale = 1;
  } else {
    refuse(path, std::strerror(errno));
  }
  close(fd);
  return stale;
}

}  // namespace

int forward_socket_cleared(const char* path) {
  struct stat status {};
  if (lstat(path, &status) != 0) {
    if (errno == ENOENT) return 1;
    refuse(path, std::strerror(errno));
    return 0;
  }
  if (!S_ISSOCK(status.st_mode)) {
    refuse(path, "it exists and is not a socket");
    return 0;
  }
  // Tested before the probe, so another user's socket is neither connected to nor removed.
  if (status.st_uid != geteuid()) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "the socket is owned by user id %u, not by you",
                  static_cast<unsigned>(status.st_uid));
    refuse(path, reason);
    return 0;
  }
  if (socket_is_stale(path) == 0) return 0;
  if (unlink(path) != 0) {
    refuse(path, std::strerror(errno));
    return 0;
  }
  reason_tell("%s: removed the stale socket %s, left by a forward that ended\n", program_name,
              path);
  return 1;
}
