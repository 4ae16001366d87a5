// Semaphore: a counting wake-up signal built on a mutex and a condition variable.
#include "threads/semaphore.h"

#include <chrono>

namespace vemo {

void Semaphore::Wait() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return count_ > 0; });
  --count_;
}

bool Semaphore::Wait(std::uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (!released_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                          [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mutex_);
    if (count_ >= kMaxCount) {
      return;
    }
    ++count_;
  }
  released_.notify_one();
}

void Semaphore::Reset() {
  std::lock_guard lock(mutex_);
  count_ = 0;
}

}  // namespace vemo
