// Clocks: a monotonic millisecond counter for pacing and time-outs, and the wall clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace vemo {

// Milliseconds since an arbitrary start; never goes backwards.
std::uint64_t monotonicMilliseconds();
// Seconds since 1970-01-01 UTC.
std::time_t wallClockSeconds();

}  // namespace vemo
