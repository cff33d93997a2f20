/*
 * Holds both ends of a pseudo-terminal: keys are written to the master, and what programs show is
 * read from it into a growing text. Output is collected only when wait_for(), screen() or clear()
 * drains it. The slave end is kept open so that its modes can be read and the terminal outlasts
 * the programs on it.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

pseudo_terminal::pseudo_terminal() {
  char name[128] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
  (void)fcntl(master_, F_SETFD, FD_CLOEXEC);
  (void)fcntl(slave_, F_SETFD, FD_CLOEXEC);
  path_ = name;
  termios modes{};
  tcgetattr(slave_, &modes);
  // A known start for tests that compare modes: echo, line-wise input and signal keys are on.
  modes.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  tcsetattr(slave_, TCSANOW, &modes);
}

pseudo_terminal::~pseudo_terminal() {
  hang_up();
}

void pseudo_terminal::hang_up() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // Makes a second call harmless, as when the destructor follows an explicit hang_up().
  master_ = slave_ = -1;
}

void pseudo_terminal::type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void pseudo_terminal::drain(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  while (master_ >= 0 && poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      // The terminal shows a line feed as CR LF; without the CR, tests can search for plain "\n".
      if (buffer[i] != '\r') screen_ += buffer[i];
    }
    // Only the first poll waits; later rounds take what is already there.
    timeout_ms = 0;
  }
}

bool pseudo_terminal::wait_for(const std::string& text, int timeout_ms) {
  const long long end = now_ms() + timeout_ms;
  for (;;) {
    // Searched before the clock is checked, so text from the last drain still counts.
    if (screen_.find(text) != std::string::npos) return true;
    const long long left = end - now_ms();
    if (left <= 0) return false;
    drain(static_cast<int>(left < 50 ? left : 50));
  }
}

std::string pseudo_terminal::screen() {
  drain(0);
  return screen_;
}

void pseudo_terminal::clear() {
  drain(0);
  screen_.clear();
}

termios pseudo_terminal::modes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

void pseudo_terminal::resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the foreground process group when the size changes.
  ioctl(master_, TIOCSWINSZ, &size);
}

bool same_modes(const termios& a, const termios& b) {
  // Compared field by field; c_cflag and the line speeds play no part.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}
