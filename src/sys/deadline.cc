/*
 * Fixes a time-out as one instant on the monotonic clock, so that repeated waits share a single
 * budget and changes to the wall clock do not move it.
 */
#include "sys/deadline.h"

#include <climits>

namespace {

constexpr long long NS_PER_MS = 1000000;
constexpr long long NS_PER_S = 1000000000;

long long left_ns(const timespec& at) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<long long>(at.tv_sec) - now.tv_sec) * NS_PER_S + (at.tv_nsec - now.tv_nsec);
}

}  // namespace

sys_deadline sys_deadline::after_seconds(int seconds) {
  if (seconds < 0) return sys_deadline{};
  return after_milliseconds(static_cast<long>(seconds) * 1000);
}

sys_deadline sys_deadline::after_milliseconds(long milliseconds) {
  if (milliseconds < 0) return sys_deadline{};
  sys_deadline deadline{false, {}};
  clock_gettime(CLOCK_MONOTONIC, &deadline.at);
  // The sum may pass a full second: 1700 ms from .6 s gives 1300000000, so 2 s are added and .3 s
  // stays.
  const long long ns = deadline.at.tv_nsec + (milliseconds % 1000) * NS_PER_MS;
  deadline.at.tv_sec += static_cast<time_t>(milliseconds / 1000 + ns / NS_PER_S);
  deadline.at.tv_nsec = static_cast<long>(ns % NS_PER_S);
  return deadline;
}

int sys_deadline::remaining_ms() const {
  if (unlimited) return -1;
  const long long ns = left_ns(at);
  if (ns <= 0) return 0;
  // With 1 ns left this gives 1; rounding down would give 0, which means passed.
  const long long ms = (ns + NS_PER_MS - 1) / NS_PER_MS;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool sys_deadline::expired() const {
  return !unlimited && left_ns(at) <= 0;
}
