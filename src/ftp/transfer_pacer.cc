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
  // Bytes already moved ahead of the old schedule stay owed: the new schedule begins
  // once they are due. Otherwise a limit that changes often (the server-wide sharing
  // rewrites it every 100 ms) would let a block through at every change.
  std::uint64_t aheadMs = 0;
  if (limitKBps_ > 0) {
    const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(limitKBps_) * 1024;
    const std::uint64_t dueMs =
        startMs_ + (scheduled_ * 1000 + bytesPerSecond - 1) / bytesPerSecond;
    aheadMs = dueMs > nowMs ? dueMs - nowMs : 0;
  }
  limitKBps_ = limitKBps;
  startMs_ = nowMs + aheadMs;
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
  if (nowMs < startMs_) {
    return std::min(startMs_ + dueMs - nowMs, kMaxSleepMs);  // still paying off a debt
  }
  const std::uint64_t elapsedMs = nowMs - startMs_;
  if (elapsedMs >= dueMs) {
    if (elapsedMs - dueMs > kMaxCatchUpMs) {
      startMs_ += elapsedMs - dueMs - kMaxCatchUpMs;
    }
    return 0;
  }
  return std::min(dueMs - elapsedMs, kMaxSleepMs);
}

}  // namespace vemo
