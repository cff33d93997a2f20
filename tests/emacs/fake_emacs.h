// A scripted stand-in for the user's Emacs server.
//
// It listens on a real local socket at $TMPDIR/emacs<uid>/veilgate (the
// directory made with mode 0700), greets every connection, records every
// line it receives, and answers each line with the next step of its script
// (plain "OK" once the script is used up). A "CANCEL" line is recorded but
// takes no step and gets no answer, as in Emacs. It runs in its own thread and
// talks through the real system calls, never through the seam `sys`, so
// faults injected there hit only the program's side.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emacs_test {

struct fake_step {
  std::string reply;   // bytes sent back, line feeds included
  int delay_ms = 0;    // pause before answering
  bool close = false;  // end the connection once the reply is out
};

// The greeting that ends a connection at once, before a word is sent.
inline const std::string FAKE_CLOSE = "<close>";

struct fake_script {
  std::vector<std::string> greetings;  // per connection, "OK ready\n" beyond the list
  std::vector<fake_step> steps;        // one per received line, across connections
};

class fake_emacs {
 public:
  fake_emacs(const std::string& tmpdir, fake_script script);
  ~fake_emacs();
  fake_emacs(const fake_emacs&) = delete;
  fake_emacs& operator=(const fake_emacs&) = delete;

  // Every line received so far, without its line feed; with `connection`
  // (counted from 0) only the lines of that connection.
  std::vector<std::string> lines() const;
  std::vector<std::string> lines(int connection) const;
  int connections() const;
  const std::string& path() const { return path_; }

 private:
  void run();
  void serve(int fd, int connection);
  bool pause(int ms);  // false when asked to stop

  std::string path_;
  fake_script script_;
  std::size_t next_step_ = 0;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> lines_;
  int connections_ = 0;
  std::thread thread_;
};

}  // namespace emacs_test
