// Runs a piece of test code in a forked child whose stdout and stderr are
// pipes, optionally with an output sink that forwards every sink call to
// the parent, and collects everything plus the exit status. For the
// printers that end the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One call of the output sink: stream 1 or 2, and the text (flush: no text).
struct sink_event {
  int stream;
  bool flush;
  std::string text;
};

struct child_outcome {
  bool exited = false;  // false: killed by a signal
  int status = -1;      // exit status, or the signal number
  std::string out;
  std::string err;
  std::vector<sink_event> sink;
};

// Exit status of a child whose body returned instead of exiting.
inline constexpr int CHILD_BODY_RETURNED = 77;

child_outcome run_in_child(const std::function<void()>& body, bool with_sink);

// The texts the sink received for `stream`, concatenated.
std::string sink_text(const std::vector<sink_event>& events, int stream);
