// A monotonic stopwatch and the MiB/s arithmetic every figure uses.
#include "stopwatch.h"

namespace vemo::bench {

double Stopwatch::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

double mibPerSecond(std::uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / 1048576.0 / seconds : 0.0;
}

}  // namespace vemo::bench
