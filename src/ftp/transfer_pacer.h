// Pacing of a transfer to a speed limit in KB/s. Bytes are scheduled against the time
// since the transfer (or its latest limit) started: the loop moves blocks while it is
// behind that schedule, several per 100 ms when the limit needs them, and sleeps at
// most 100 ms at a time while it is ahead. So any limit from 1 KB/s upwards is held on
// average, not only limits up to one 64 KiB block per 100 ms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemo {

class TransferPacer {
 public:
  static constexpr std::size_t kMaxBlockBytes = 65536;
  static constexpr std::uint64_t kMaxSleepMs = 100;
  // A loop held up (slow peer or disk) may catch up on at most this much lost time.
  static constexpr std::uint64_t kMaxCatchUpMs = 1000;

  // `limitKBps` of 0 or less: no limit. `nowMs` is the monotonic clock.
  TransferPacer(std::int32_t limitKBps, std::uint64_t nowMs);

  // A changed limit starts a new schedule from `nowMs`, or later while bytes moved ahead
  // of the old schedule are still owed; the same limit changes nothing.
  void setLimit(std::int32_t limitKBps, std::uint64_t nowMs);
  std::int32_t limit() const { return limitKBps_; }

  // The block to read next: a tenth of a second's share of the limit, at least 1 byte
  // and at most 64 KiB.
  std::size_t blockSize() const;

  // Counts bytes just moved.
  void moved(std::size_t bytes) { scheduled_ += bytes; }

  // Milliseconds to sleep before the next block at `nowMs` (0: go on at once). Never
  // more than kMaxSleepMs; a loop asks again after sleeping.
  std::uint64_t delayMs(std::uint64_t nowMs);

 private:
  std::int32_t limitKBps_;
  std::uint64_t startMs_;
  std::uint64_t scheduled_ = 0;  // bytes moved since startMs_
};

}  // namespace vemo
