// TransferWatch: what a running transfer's peer really moved, judged from the byte
// counts the kernel keeps for the data connection (acknowledged by a downloading peer,
// received from an uploading one), sampled about once a second by the session's thread.
// It gives the speed the status shows (the bytes of the last few seconds, whether a
// limit, the client or the network sets the pace) and the verdict of the slow-reader
// floor: a peer that moves fewer bytes than the floor over its window is cut off, even
// when a byte now and then keeps the stall limit from firing. It looks from outside, so
// a send that blocks for long does not blind it.
#pragma once

#include <cstdint>
#include <deque>

namespace vemo {

class TransferWatch {
 public:
  // Samples closer together than this are not taken.
  static constexpr std::uint64_t kSampleEveryMs = 1000;
  // The speed is the mean over about this long while the peer moves bytes steadily,
  static constexpr std::uint64_t kSpeedWindowMs = 3000;
  // and over this long once a second went by without a byte: a client that limits its
  // own rate reads from a receive buffer of megabytes, so its bytes cross the connection
  // in bursts that TCP's window probes space up to two minutes apart. A peer that stopped
  // shows 0 after this long (one sample a second: at most 120 kept).
  static constexpr std::uint64_t kQuietSpanMs = 120000;

  struct Reading {
    std::uint32_t rate = 0;  // bytes per second over the last seconds
    bool tooSlow = false;    // fewer bytes than the floor over a whole window
  };

  // Starts watching a new transfer: `floorRate` bytes per second (0 or less: no floor)
  // averaged over `windowMs`.
  void begin(std::int64_t floorRate, std::uint64_t windowMs);
  // Forgets the transfer.
  void clear() { samples_.clear(); }
  // True when a sample is due at `nowMs`.
  bool due(std::uint64_t nowMs) const {
    return samples_.empty() || nowMs - samples_.back().atMs >= kSampleEveryMs - kSlackMs;
  }
  // Adds what the peer has moved in all by `nowMs` and judges the transfer.
  Reading sample(std::uint64_t nowMs, std::uint64_t movedBytes);

 private:
  static constexpr std::uint64_t kSlackMs = 50;
  struct Sample {
    std::uint64_t atMs;
    std::uint64_t bytes;
  };

  std::int64_t floorRate_ = 0;
  std::uint64_t windowMs_ = 0;
  // Oldest first; one sample at least as old as the longest window is kept.
  std::deque<Sample> samples_;
};

}  // namespace vemo
