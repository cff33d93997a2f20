/*
 * Runs a Unix-domain socket server whose answers a test queues beforehand. The constructor binds
 * and listens before it starts the accept thread, so a client can connect as soon as it returns.
 * serve() gives each accepted connection a worker thread, where serve_connection() sends a
 * greeting, cuts the input into lines, records them and has perform() carry out each answer line.
 * Script, greetings and records are shared under mutex_; replies are taken from their queues under
 * the lock but sent outside it. A byte left unread in wake_pipe_ ends the waits of all these
 * threads at shutdown.
 */
#include "stand_in_emacs.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

stand_in_emacs::stand_in_emacs(const std::string& tmpdir, reply greeting)
    : greeting_{std::move(greeting)} {
  const std::string dir = tmpdir + "/emacs" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  socket_path_ = dir + "/veilgate";
  // A socket file left behind by an earlier instance would make bind() fail with EADDRINUSE.
  unlink(socket_path_.c_str());

  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 8) != 0 || pipe(wake_pipe_) != 0) {
    std::abort();
  }
  thread_ = std::thread([this] { serve(); });
}

// The byte is never read, so it wakes every thread that polls the pipe, not just one. The accept
// thread is joined first because it alone changes workers_; after that the list can be walked
// without a lock. The descriptors are closed last, when no thread can still poll them.
stand_in_emacs::~stand_in_emacs() {
  (void)!write(wake_pipe_[1], "x", 1);
  thread_.join();
  for (worker& w : workers_) w.thread.join();
  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  unlink(socket_path_.c_str());
}

void stand_in_emacs::script(const std::string& command, reply answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_[command].push_back(std::move(answer));
}

void stand_in_emacs::set_greeting(reply lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  greeting_ = std::move(lines);
}

void stand_in_emacs::script_greeting(reply lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_greetings_.push_back(std::move(lines));
}

std::vector<std::string> stand_in_emacs::lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> stand_in_emacs::lines(int connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> some;
  // Both vectors grow together under mutex_, so index i means the same line in each.
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (line_connections_[i] == connection) some.push_back(lines_[i]);
  }
  return some;
}

bool stand_in_emacs::wait_for_lines(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is tested before waiting too, so lines that came earlier count. The result is
  // false only if the count is still short at the time-out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return lines_.size() >= count; });
}

int stand_in_emacs::connections() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

namespace {

bool send_line(int fd, const std::string& line) {
  const std::string bytes = line + "\n";
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return; otherwise SIGPIPE could kill the test program.
    const ssize_t put = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool send_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// The number behind an action's name up to its ">", and the text after it.
bool parse_action(const std::string& out, std::string_view name, long* number,
                  std::string_view* text) {
  if (out.rfind(name, 0) != 0) return false;
  // For "<trickle 20>OK" the name is the 9 characters up to the blank, the ">" is at 11, the
  // number is 20 and the text "OK". The text is a view into `out` and lives no longer than it.
  const size_t close = out.find('>', name.size());
  if (close == std::string::npos) return false;
  *number = std::strtol(out.c_str() + name.size(), nullptr, 10);
  *text = std::string_view(out).substr(close + 1);
  return true;
}

}  // namespace

bool stand_in_emacs::pause(int ms) {
  pollfd wake = {wake_pipe_[0], POLLIN, 0};
  // Zero means the whole time passed; a readable wake pipe returns 1 at once, in this and every
  // later pause.
  return poll(&wake, 1, ms) == 0;
}

bool stand_in_emacs::perform(int fd, const std::string& out) {
  if (out == "<close>") return false;
  if (out == "<silent>") return true;
  long number = 0;
  std::string_view text;
  if (out.rfind("<raw>", 0) == 0) return send_bytes(fd, std::string_view(out).substr(5));
  if (parse_action(out, "<sleep ", &number, &text)) return pause(static_cast<int>(number));
  if (parse_action(out, "<trickle ", &number, &text)) {
    const std::string line = std::string(text) + "\n";
    // "<trickle 20>OK" sends "O", "K" and the line feed with 20 ms after each, about 60 ms in all.
    for (const char byte : line) {
      if (!send_bytes(fd, std::string_view(&byte, 1)) || !pause(static_cast<int>(number)))
        return false;
    }
    return true;
  }
  if (parse_action(out, "<repeat ", &number, &text)) {
    // Batched, so that megabytes go out in few calls.
    std::string batch;
    const std::string line = std::string(text) + "\n";
    for (long i = 0; i < number; ++i) {
      batch += line;
      // A batch goes out at 64 KiB or with the last line: "<repeat 3>OK" is a single batch of 9
      // bytes, and a count of 0 sends nothing.
      if (batch.size() >= (1u << 16) || i + 1 == number) {
        if (!send_bytes(fd, batch)) return false;
        batch.clear();
      }
    }
    return true;
  }
  send_line(fd, out);
  return true;
}

// Every connection is served on a thread of its own, as Emacs serves each
// of its clients: a connection still busy with a late or repeated answer
// does not hold up the next one.
void stand_in_emacs::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // A worker blocked in send() does not see the wake pipe, so without this limit the destructor
    // could wait for it forever.
    const timeval send_limit = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // Connections that have ended are joined here, so that a session of a
    // thousand dialogs does not keep a thousand threads.
    for (auto w = workers_.begin(); w != workers_.end();) {
      // The flag is the worker's last step, so this join hardly delays the next accept.
      if (w->done->load()) {
        w->thread.join();
        w = workers_.erase(w);
      } else {
        ++w;
      }
    }
    int connection;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection = connections_++;
    }
    // Shared by the thread and its record, because records move when the vector grows or erases.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([this, fd, connection, done] {
                          serve_connection(fd, connection);
                          close(fd);
                          done->store(true);
                        }),
                        done});
  }
}

void stand_in_emacs::serve_connection(int fd, int connection) {
  reply greeting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_greetings_.empty()) {
      greeting = greeting_;
    } else {
      greeting = std::move(next_greetings_.front());
      next_greetings_.pop_front();
    }
  }
  for (const std::string& line : greeting) {
    if (!perform(fd, line)) return;
  }
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    char chunk[4096];
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    pending.append(chunk, static_cast<size_t>(got));
    size_t newline;
    // One recv() may bring several lines or part of one: "GETPIN\nBY" records "GETPIN" and keeps
    // "BY" for the next chunk.
    while ((newline = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      // Without a blank, find() gives npos and the whole line is the word.
      const std::string word = line.substr(0, line.find(' '));
      // Emacs answers every line but a withdrawal.
      reply answer = word == "CANCEL" ? reply{} : reply{"OK"};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        line_connections_.push_back(connection);
        auto scripted = script_.find(word);
        if (scripted != script_.end() && !scripted->second.empty()) {
          answer = std::move(scripted->second.front());
          scripted->second.pop_front();
        }
      }
      // Announced before the answer is performed, so a waiting test sees the line even while the
      // reply sleeps.
      changed_.notify_all();
      for (const std::string& out : answer) {
        if (!perform(fd, out)) return;
      }
    }
  }
}
