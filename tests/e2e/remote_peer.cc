// A hostile peer on the remote host: it connects to the socket the forward
// over ssh carries to the local Emacs, and floods it. Each way prints one
// line with what it saw and exits with status 0 once it is done:
//
//   remote_peer never-reads SOCKET   sends NOP lines and reads nothing,
//                                    until Emacs drops it
//   remote_peer flood SOCKET N       the same for N seconds, connecting
//                                    again each time Emacs drops it
//   remote_peer hold SOCKET N        opens N connections and holds them
//                                    until its standard input closes
//   remote_peer burst SOCKET N       N connections at once, each reading
//                                    its greeting
//   remote_peer ask-again SOCKET N   N connections asking a passphrase
//                                    again after every answer, until Emacs
//                                    closes them all
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int connect_to(const char* path, int flags = 0) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | flags, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One line from `fd`, waiting at most `timeout_ms`; "" on a close or time-out.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  char c = 0;
  while (true) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, timeout_ms) != 1 || read(fd, &c, 1) != 1) return "";
    if (c == '\n') return line;
    line += c;
  }
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A hundred NOP lines, fewer than a remote listener takes at once.
std::string nops() {
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "NOP\n";
  return lines;
}

int never_reads(const char* path) {
  const int fd = connect_to(path);
  if (fd < 0) return 2;
  const std::string flood = nops();
  long long sent = 0;
  while (write_all(fd, flood)) {
    sent += static_cast<long long>(flood.size());
    usleep(500);  // A few at a time: Emacs answers them all, unread.
  }
  std::printf("dropped after %lld bytes\n", sent);
  return 0;
}

int flood(const char* path, int seconds) {
  const std::string lines = nops();
  const time_t end = time(nullptr) + seconds;
  int drops = 0;
  while (time(nullptr) < end) {
    const int fd = connect_to(path);
    if (fd < 0) {
      usleep(1000);
      continue;
    }
    while (time(nullptr) < end && write_all(fd, lines)) usleep(500);
    close(fd);
    ++drops;
  }
  std::printf("dropped %d times\n", drops);
  return 0;
}

int hold(const char* path, int count) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> held;
  // A connect the listen queue has no room for is tried again a few
  // times, within half a minute for them all.
  const time_t end = time(nullptr) + 30;
  for (int i = 0; i < count && time(nullptr) < end; ++i) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      fd = connect_to(path, SOCK_NONBLOCK);
      if (fd < 0) usleep(1000);
    }
    if (fd >= 0) held.push_back(fd);
  }
  std::printf("held %zu of %d\n", held.size(), count);
  std::fflush(stdout);
  char c = 0;
  while (read(0, &c, 1) > 0) {
  }
  for (const int fd : held) close(fd);
  return 0;
}

int burst(const char* path, int count) {
  int start[2];
  if (pipe(start) != 0) return 2;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      close(start[1]);
      char c = 0;
      (void)!read(start[0], &c, 1);  // Every child connects once this closes.
      const int fd = connect_to(path);
      if (fd < 0) _exit(1);
      const bool greeted = read_line(fd, 60000).rfind("OK ", 0) == 0;
      _exit(greeted && write_all(fd, "BYE\n") && read_line(fd, 60000) == "OK" ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  close(start[0]);
  close(start[1]);
  int greeted = 0;
  for (const pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++greeted;
  }
  std::printf("greeted %d of %d\n", greeted, count);
  return 0;
}

// Asks a passphrase on `fd`: the texts, their answer, then the question.
bool ask(int fd) {
  return write_all(fd, "SETDESC Asked again and again\nGETPIN\n") && read_line(fd, 30000) == "OK";
}

int ask_again(const char* path, int count) {
  std::vector<pollfd> open;
  for (int i = 0; i < count; ++i) {
    const int fd = connect_to(path);
    if (fd >= 0 && read_line(fd, 30000).rfind("OK ", 0) == 0 && ask(fd)) {
      open.push_back({fd, POLLIN, 0});
    }
  }
  int answers = 0;
  while (!open.empty()) {
    if (poll(open.data(), open.size(), -1) < 0) return 2;
    for (std::size_t i = 0; i < open.size();) {
      if (open[i].revents == 0) {
        ++i;
        continue;
      }
      const std::string line = read_line(open[i].fd, 30000);
      const bool answered = line.rfind("OK", 0) == 0 || line.rfind("ERR", 0) == 0;
      if (answered) ++answers;
      if (line.empty() || (answered && !ask(open[i].fd))) {
        close(open[i].fd);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      open[i].revents = 0;
      ++i;
    }
  }
  std::printf("closed after %d answers\n", answers);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A peer nobody ends (its ssh was killed, say) ends on its own.
  alarm(180);
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const int count = argc > 3 ? std::atoi(argv[3]) : 0;
  if (mode == "never-reads") return never_reads(argv[2]);
  if (mode == "flood") return flood(argv[2], count);
  if (mode == "hold") return hold(argv[2], count);
  if (mode == "burst") return burst(argv[2], count);
  if (mode == "ask-again") return ask_again(argv[2], count);
  return 2;
}
