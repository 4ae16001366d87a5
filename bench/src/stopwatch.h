// A monotonic stopwatch and the MiB/s arithmetic every figure uses.
#pragma once

#include <chrono>
#include <cstdint>

namespace vemo::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  double seconds() const;

 private:
  std::chrono::steady_clock::time_point start_;
};

// Bytes per second as MiB/s (1 MB = 1,048,576 bytes, as the server counts).
double mibPerSecond(std::uint64_t bytes, double seconds);

}  // namespace vemo::bench
