/*
 * Runs a small scripted server on one thread. The constructor binds and listens before it starts
 * that thread, so a client can connect as soon as the object exists. run() accepts one connection
 * at a time and serve() answers its lines; a second client waits in the listen queue until the
 * first connection is over. The received lines and the connection count are shared with the test's
 * thread under mutex_, while the script and its position belong to the server thread alone. The
 * destructor stops it all through a pipe that each wait also watches.
 */
#include "fake_emacs.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"

namespace emacs_test {

namespace {

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error return; otherwise SIGPIPE would end the whole test program.
void send_raw(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return;  // the program has gone; nothing to answer
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

fake_emacs::fake_emacs(const std::string& tmpdir, fake_script script)
    : path_(socket_path(tmpdir)), script_(std::move(script)) {
  mkdir(user_dir(tmpdir).c_str(), 0700);
  listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equal length is refused too, as the closing NUL needs a byte. No thread runs then, which the
  // destructor allows for.
  if (path_.size() >= sizeof address.sun_path) {
    ADD_FAILURE() << "socket path too long for the stand-in: " << path_;
    return;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 || pipe(stop_pipe_) != 0) {
    ADD_FAILURE() << "stand-in cannot listen at " << path_ << ": " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { run(); });
}

// Wake, join, then close: the thread polls these descriptors until it ends.
fake_emacs::~fake_emacs() {
  if (stop_pipe_[1] >= 0) {
    (void)!write(stop_pipe_[1], "x", 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
  unlink(path_.c_str());
}

std::vector<std::string> fake_emacs::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> all;
  for (const auto& [connection, line] : lines_) all.push_back(line);
  return all;
}

std::vector<std::string> fake_emacs::lines(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> some;
  for (const auto& [from, line] : lines_) {
    if (from == connection) some.push_back(line);
  }
  return some;
}

int fake_emacs::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// The stop byte is never read, so it ends this and later waits alike.
bool fake_emacs::pause(int ms) {
  pollfd stop{stop_pipe_[0], POLLIN, 0};
  return poll(&stop, 1, ms) == 0;
}

void fake_emacs::run() {
  for (;;) {
    pollfd wait[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(wait, 2, -1) < 0) continue;
    if (wait[1].revents != 0) return;
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    int connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = connections_++;
    }
    serve(fd, connection);
    close(fd);
  }
}

void fake_emacs::serve(int fd, int connection) {
  const std::size_t index = static_cast<std::size_t>(connection);
  const std::string greeting =
      index < script_.greetings.size() ? script_.greetings[index] : "OK ready\n";
  if (greeting == FAKE_CLOSE) return;
  send_raw(fd, greeting);

  // Holds an unfinished line until its line feed arrives in a later chunk.
  std::string pending;
  for (;;) {
    pollfd wait[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(wait, 2, -1) < 0) continue;
    if (wait[1].revents != 0) return;
    char chunk[8192];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(connection, pending.substr(0, end));
      }
      const bool withdrawal = pending.compare(0, 7, "CANCEL ") == 0;
      pending.erase(0, end + 1);
      if (withdrawal) continue;  // as in Emacs: no answer, and no step of the script
      const fake_step step =
          next_step_ < script_.steps.size() ? script_.steps[next_step_++] : fake_step{"OK\n"};
      if (step.delay_ms > 0 && !pause(step.delay_ms)) return;
      send_raw(fd, step.reply);
      if (step.close) return;
    }
  }
}

}  // namespace emacs_test
