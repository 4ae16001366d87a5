// Semaphore and CriticalSection.
#include "threads/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

#include "threads/critical_section.h"

namespace vemo {
namespace {

// Three Releases allow exactly three immediate Waits, and the fourth times out after 10, which
// shows releases are counted rather than merged into one. Reset then throws away a pending
// release.
TEST(SemaphoreTest, CountsReleasesAndResetDropsThem) {
  Semaphore semaphore;
  semaphore.Release();
  semaphore.Release();
  semaphore.Release();
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_TRUE(semaphore.Wait(0));
  EXPECT_FALSE(semaphore.Wait(10));

  semaphore.Release();
  semaphore.Reset();
  EXPECT_FALSE(semaphore.Wait(10));
}

// The waiter must return whether Release comes before or after it blocks. The final Wait(0)
// failing shows that the one release was used up.
TEST(SemaphoreTest, ReleaseWakesABlockedWaiter) {
  Semaphore semaphore;
  std::thread waiter([&] { semaphore.Wait(); });
  semaphore.Release();
  waiter.join();
  EXPECT_FALSE(semaphore.Wait(0));
}

// The nested block adds 1 and each thread adds 10000, so 20001 is expected; any lost update under
// contention would leave fewer.
TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
  CriticalSection section;
  int counter = 0;
  {
    CriticalSectionLock outer(section);
    CriticalSectionLock inner(section);  // same thread: no deadlock
    ++counter;
  }
  std::thread other([&] {
    for (int i = 0; i < 10000; ++i) {
      CriticalSectionLock lock(section);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    CriticalSectionLock lock(section);
    ++counter;
  }
  other.join();
  EXPECT_EQ(counter, 20001);
}

}  // namespace
}  // namespace vemo
