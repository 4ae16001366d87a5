// Pacing of a transfer to a speed limit.
#include "ftp/transfer_pacer.h"

#include <algorithm>

namespace vemo {

TransferPacer::TransferPacer(std::int32_t limitKBps, std::uint64_t nowMs)
    : limitKBps_(limitKBps), startMs_(nowMs) {}

void TransferPacer::setLimit(std::int32_t limitKBps, std::uint64_t nowMs) {
  if (limitKBps == limitKBps_) {
    return;
  }
  limitKBps_ = limitKBps;
  startMs_ = nowMs;
  scheduled_ = 0;
}

std::size_t TransferPacer::blockSize() const {
  if (limitKBps_ <= 0) {
    return kMaxBlockBytes;
  }
  const std::uint64_t share = static_cast<std::uint64_t>(limitKBps_) * 1024 / 10;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(share, 1, kMaxBlockBytes));
}

std::uint64_t TransferPacer::delayMs(std::uint64_t nowMs) {
  if (limitKBps_ <= 0) {
    return 0;
  }
  const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(limitKBps_) * 1024;
  // The moment (since start) at which the bytes moved so far are due, rounded up so
  // that the average never runs above the limit.
  const std::uint64_t dueMs = (scheduled_ * 1000 + bytesPerSecond - 1) / bytesPerSecond;
  const std::uint64_t elapsedMs = nowMs > startMs_ ? nowMs - startMs_ : 0;
  if (elapsedMs >= dueMs) {
    if (elapsedMs - dueMs > kMaxCatchUpMs) {
      startMs_ += elapsedMs - dueMs - kMaxCatchUpMs;
    }
    return 0;
  }
  return std::min(dueMs - elapsedMs, kMaxSleepMs);
}

}  // namespace vemo
