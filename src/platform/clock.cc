// Clocks over clock_gettime.
#include "platform/clock.h"

namespace vemo {

// Seconds times 1000 plus the whole milliseconds of the nanoseconds: 5 s and 250,999,999 ns give
// 5250.
std::uint64_t monotonicMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::time_t wallClockSeconds() {
  return std::time(nullptr);
}

}  // namespace vemo
