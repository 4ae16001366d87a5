// Semaphore: a counting wake-up signal (status thread, data-connection job threads).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vemo {

class Semaphore {
 public:
  static constexpr std::int64_t kMaxCount = 0x7FFFFFF;

  Semaphore() = default;
  virtual ~Semaphore() = default;
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Blocks until the count is above zero, then takes one.
  void Wait();
  // The same, but gives up after `milliseconds`; returns whether a count was taken.
  bool Wait(std::uint32_t milliseconds);
  // Adds one to the count (up to kMaxCount) and wakes one waiter.
  void Release();
  // Drops every pending release: the next Wait blocks.
  void Reset();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::int64_t count_ = 0;
};

}  // namespace vemo
