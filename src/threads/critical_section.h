// CriticalSection: the re-entrant lock that guards every shared table of the server.
#pragma once

#include <mutex>

namespace vemo {

class CriticalSection {
 public:
  CriticalSection() = default;
  virtual ~CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

  // BasicLockable, so std::lock_guard / std::unique_lock / condition_variable_any work too.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CriticalSection for the lifetime of a named local. [[nodiscard]] on the
// constructor catches the classic bug of an unnamed temporary that unlocks at once.
class CriticalSectionLock {
 public:
  [[nodiscard]] explicit CriticalSectionLock(CriticalSection& section) : section_(section) {
    section_.Enter();
  }
  ~CriticalSectionLock() { section_.Leave(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace vemo
