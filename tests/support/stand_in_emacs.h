// A scripted stand-in for the user's Emacs, the one all the test suites
// use: a real AF_UNIX socket server at $TMPDIR/emacs<uid>/veilgate that
// greets each connection, records every line it receives, and answers from
// a script. It runs on threads of its own and talks through the real system
// calls, never through the seam `sys`, so faults injected there hit only the
// program's side.
//
// Script: for a command word (the text before the first blank), a queue of
// replies; each reply is a list of raw lines sent as they are (a line feed is
// added). A reply of {"<close>"} closes the connection instead; {"<silent>"}
// sends nothing. Commands without a scripted reply get "OK", except a
// "CANCEL" line, which gets no answer, as in Emacs.
//
// A reply line may also be one of these actions, for faulty Emacsen:
//   "<sleep MS>"         waits MS milliseconds before the next line
//   "<raw>TEXT"          sends TEXT without a line feed (half a line)
//   "<trickle MS>TEXT"   sends TEXT and its line feed one byte every MS ms
//   "<repeat N>TEXT"     sends the line TEXT N times (a flood)
// A send that the program does not take within a few seconds ends the
// connection, so that a flood into a program that stopped reading cannot
// hang the test. Each connection is served on its own thread, so one that
// is still busy (a late answer, a stray second answer) does not hold up the
// next; the script is shared by all of them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

class stand_in_emacs {
 public:
  using reply = std::vector<std::string>;

  // Listens in `tmpdir` (creating emacs<uid> with mode 0700).
  explicit stand_in_emacs(const std::string& tmpdir, reply greeting = {"OK stand-in ready"});
  ~stand_in_emacs();
  stand_in_emacs(const stand_in_emacs&) = delete;
  stand_in_emacs& operator=(const stand_in_emacs&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  // Queues `answer` for the next line whose command word is `command`.
  void script(const std::string& command, reply answer);
  // Sets the greeting lines sent on each new connection ({} sends none);
  // they may be actions as in a reply.
  void set_greeting(reply lines);
  // Queues `lines` as the greeting of the next new connection only; the
  // connections beyond the queue get the greeting set above.
  void script_greeting(reply lines);

  // Every line received so far, on all connections, in order; with
  // `connection` (counted from 0, in the order they were accepted) only the
  // lines of that connection.
  std::vector<std::string> lines();
  std::vector<std::string> lines(int connection);
  // Waits until at least `count` lines have arrived (or 10 s pass).
  bool wait_for_lines(size_t count, int timeout_ms = 10000);
  int connections();

 private:
  void serve();
  void serve_connection(int fd, int connection);
  // Sends one reply line or performs its action; false ends the connection.
  bool perform(int fd, const std::string& out);
  // Waits `ms` milliseconds; false when the stand-in is shutting down.
  bool pause(int ms);

  std::string socket_path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<worker> workers_;  // one per open connection; only serve() touches it
  std::mutex mutex_;
  std::condition_variable changed_;
  reply greeting_;
  std::deque<reply> next_greetings_;
  std::map<std::string, std::deque<reply>> script_;
  std::vector<std::string> lines_;
  std::vector<int> line_connections_;  // beside lines_: the connection of each
  int connections_ = 0;
};
