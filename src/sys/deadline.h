// A deadline on the monotonic clock, for every wait on a descriptor: one
// time-out bounds a whole exchange, however the bytes trickle in.
//
//   const sys_deadline deadline = sys_deadline::after_seconds(timeout);
//   while (...) {
//     if (sys_wait_for(fd, POLLIN, deadline, nullptr) != sys_event::ready) ...
//   }
//
// A negative time-out is no limit; 0 has passed at once (a wait then takes
// only what is there already).
#pragma once

#include <ctime>

struct sys_deadline {
  bool unlimited = true;
  timespec at{};  // CLOCK_MONOTONIC

  static sys_deadline after_seconds(int seconds);
  static sys_deadline after_milliseconds(long milliseconds);

  // Milliseconds left, for poll(): -1 without a limit, 0 once the deadline
  // has passed, else rounded up so that a wait never ends before it.
  int remaining_ms() const;

  bool expired() const;
};
