// TransferWatch: speeds and the floor from sampled byte counts.
#include "ftp/transfer_watch.h"

#include <algorithm>
#include <limits>

namespace vemo {

void TransferWatch::begin(std::int64_t floorRate, std::uint64_t windowMs) {
  samples_.clear();
  floorRate_ = floorRate;
  windowMs_ = windowMs;
}

TransferWatch::Reading TransferWatch::sample(std::uint64_t nowMs, std::uint64_t movedBytes) {
  if (!samples_.empty()) {
    // The edge of a peer's window may step back by its scaling's rounding; what was
    // moved stays moved.
    movedBytes = std::max(movedBytes, samples_.back().bytes);
    nowMs = std::max(nowMs, samples_.back().atMs);
  }
  samples_.push_back({nowMs, movedBytes});
  const std::uint64_t keepMs = std::max({windowMs_, kSpeedWindowMs, kQuietSpanMs});
  while (samples_.size() > 2 && samples_[1].atMs + keepMs <= nowMs) {
    samples_.pop_front();
  }

  Reading reading;
  // The speed: from the oldest sample within the speed window (or the newest before it).
  auto from = samples_.begin();
  while (from + 2 < samples_.end() && (from + 1)->atMs + kSpeedWindowMs <= nowMs) {
    ++from;
  }
  const Sample& last = samples_.back();
  bool quiet = false;
  for (auto at = from; at + 1 != samples_.end(); ++at) {
    quiet = quiet || (at + 1)->bytes == at->bytes;
  }
  if (quiet) {
    // Bursts, or a stop: the mean over the longer span.
    from = samples_.begin();
    while (from + 2 < samples_.end() && (from + 1)->atMs + kQuietSpanMs <= nowMs) {
      ++from;
    }
  }
  if (from->atMs < last.atMs) {
    const std::uint64_t rate = (last.bytes - from->bytes) * 1000 / (last.atMs - from->atMs);
    reading.rate = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(rate, std::numeric_limits<std::uint32_t>::max()));
  }

  // The floor: judged once the oldest sample covers a whole window.
  const Sample& first = samples_.front();
  if (floorRate_ > 0 && windowMs_ > 0 && first.atMs + windowMs_ <= nowMs) {
    const std::uint64_t elapsedMs = nowMs - first.atMs;
    const std::uint64_t needed = static_cast<std::uint64_t>(floorRate_) * elapsedMs / 1000;
    reading.tooSlow = last.bytes - first.bytes < needed;
  }
  return reading;
}

}  // namespace vemo
