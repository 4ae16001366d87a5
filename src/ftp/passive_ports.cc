// The passive-port counter of one server.
#include "ftp/passive_ports.h"

namespace vemo {

std::int32_t passivePortAfter(std::int32_t counter, std::int32_t step, PassivePortRange range) {
  const std::int64_t size = static_cast<std::int64_t>(range.last) - range.first + 1;
  std::int64_t next = static_cast<std::int64_t>(counter) + step;
  if (next < range.first || next > range.last) {
    // Wraps from either side, and adding the size keeps a negative remainder positive. In
    // 49152..65535 (size 16384), 65530 + 10 gives 49156, and 49150 gives 65534.
    next = range.first + ((next - range.first) % size + size) % size;
  }
  return static_cast<std::int32_t>(next);
}

std::uint16_t PassivePortCounter::take(std::int32_t step, PassivePortRange range) {
  std::int32_t current = counter_.load(std::memory_order_relaxed);
  std::int32_t next = 0;
  do {
    next = passivePortAfter(current, step, range);
  } while (!counter_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return static_cast<std::uint16_t>(next);
}

}  // namespace vemo
