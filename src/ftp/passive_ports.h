// The passive ports of one server: the range they come from, and the counter that hands
// them out. Each server has its own counter (see SessionRegistry::passivePorts), so two
// servers in one process never share one.
#pragma once

#include <atomic>
#include <cstdint>

namespace vemo {

// Passive ports run from 49152 to 65535 unless the "PassivePortFirst" and
// "PassivePortLast" settings name another range. `passivePortAfter` adds `step` to the
// counter and wraps back into the range, so the announced port is always the port that
// is bound.
inline constexpr std::int32_t kFirstPassivePort = 49152;
inline constexpr std::int32_t kLastPassivePort = 65535;
struct PassivePortRange {
  std::int32_t first = kFirstPassivePort;
  std::int32_t last = kLastPassivePort;
};
std::int32_t passivePortAfter(std::int32_t counter, std::int32_t step, PassivePortRange range = {});

class PassivePortCounter {
 public:
  PassivePortCounter() = default;
  PassivePortCounter(const PassivePortCounter&) = delete;
  PassivePortCounter& operator=(const PassivePortCounter&) = delete;

  // Advances the counter by `step` within `range` and returns the new port. Safe from
  // any thread.
  std::uint16_t take(std::int32_t step, PassivePortRange range = {});

 private:
  std::atomic<std::int32_t> counter_{kFirstPassivePort};
};

}  // namespace vemo
