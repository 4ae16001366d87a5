// WorkerThread: the promises of a cooperative stop.
#include "threads/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "threads/semaphore.h"

namespace vemo {
namespace {

// Runs until stopped (waking on its semaphore), or returns at once when `finishAlone`.
// Its thread is its last member, as in every owner.
class Probe {
 public:
  explicit Probe(bool finishAlone = false) : finishAlone_(finishAlone) {}

  bool Start() { return thread_.Start(); }
  void Stop() { thread_.Stop(); }
  bool IsRunning() const { return thread_.IsRunning(); }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> runReturned{false};
  std::atomic<bool> runningSeenInOnStop{true};

 private:
  // Run loops while the thread reports running, sleeping on wake_ for at most 5000 between checks.
  // wakeForStop releases wake_ so that Stop need not wait out the timeout. With finishAlone, Run
  // returns at once and ends the run by itself.
  void Run() {
    runReturned = false;
    while (!finishAlone_ && IsRunning()) {
      wake_.Wait(5000);
    }
    runReturned = true;
  }
  // The tests expect false here, meaning the running flag has already been cleared by the time
  // onStop runs.
  void OnStop() {
    runningSeenInOnStop = IsRunning();
    ++stops;
  }

  bool finishAlone_;
  Semaphore wake_;
  // thread_ is declared last, so it is destroyed first, while wake_ and the counters its callbacks
  // touch still exist.
  WorkerThread thread_{{.run = [this] { Run(); },
                        .onStart = [this] { ++starts; },
                        .onStop = [this] { OnStop(); },
                        .wakeForStop = [this] { wake_.Release(); }}};
};

TEST(WorkerThreadTest, StopOnNeverStartedObjectDoesNothing) {
  Probe probe;
  probe.Stop();
  EXPECT_EQ(probe.stops, 0);
  EXPECT_FALSE(probe.IsRunning());
}

TEST(WorkerThreadTest, StopWaitsForRunAndCallsOnStopOnce) {
  Probe probe;
  ASSERT_TRUE(probe.Start());
  EXPECT_TRUE(probe.IsRunning());
  probe.Stop();
  // runReturned is read right after Stop returns, so Stop must have joined Run before coming back.
  EXPECT_TRUE(probe.runReturned);  // Stop returned only after Run had ended
  EXPECT_EQ(probe.stops, 1);
  EXPECT_FALSE(probe.runningSeenInOnStop);
  probe.Stop();
  EXPECT_EQ(probe.stops, 1);
}

// The second Start must stop the first run (stops becomes 1) before starting again. After the
// final Stop there are 2 starts and 2 stops.
TEST(WorkerThreadTest, StartOnRunningObjectStopsTheOldRunFirst) {
  Probe probe;
  ASSERT_TRUE(probe.Start());
  ASSERT_TRUE(probe.Start());
  EXPECT_EQ(probe.stops, 1);
  probe.Stop();
  EXPECT_EQ(probe.starts, 2);
  EXPECT_EQ(probe.stops, 2);
}

TEST(WorkerThreadTest, RunThatReturnsEndsTheRunWithOneOnStop) {
  Probe probe(/*finishAlone=*/true);
  ASSERT_TRUE(probe.Start());
  // The loop polls for up to 500 × 2 ms, that is 1 second, for the run to end on its own before
  // Stop is called.
  for (int i = 0; i < 500 && probe.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  probe.Stop();  // joins the finished thread, no second OnStop
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(probe.stops, 1);
}

// Two threads call Stop at the same time; between them only one onStop may run, and Run must still
// have returned.
TEST(WorkerThreadTest, ConcurrentStopsEndTheRunOnce) {
  Probe probe;
  ASSERT_TRUE(probe.Start());
  std::thread a([&] { probe.Stop(); });
  std::thread b([&] { probe.Stop(); });
  a.join();
  b.join();
  EXPECT_EQ(probe.stops, 1);
  EXPECT_TRUE(probe.runReturned);
}

// An owner that never stops its thread itself: destroying it must.
struct Tally {
  std::atomic<int> stops{0};
  std::atomic<bool> runReturned{false};
};
// Owner has no destructor of its own, so only the destruction of thread_ can stop the run. Run
// checks thread_.IsRunning from inside the thread.
class Owner {
 public:
  explicit Owner(Tally& tally) : tally_(tally) {}
  bool Start() { return thread_.Start(); }

 private:
  Tally& tally_;
  Semaphore wake_;
  WorkerThread thread_{{.run =
                            [this] {
                              while (thread_.IsRunning()) {
                                wake_.Wait(5000);
                              }
                              tally_.runReturned = true;
                            },
                        .onStop = [this] { ++tally_.stops; },
                        .wakeForStop = [this] { wake_.Release(); }}};
};

TEST(WorkerThreadTest, DestroyingTheOwnerEndsTheRunWithOneOnStop) {
  Tally running;
  {
    Owner owner(running);
    ASSERT_TRUE(owner.Start());
  }
  EXPECT_TRUE(running.runReturned);
  EXPECT_EQ(running.stops, 1);

  Tally neverStarted;
  { Owner owner(neverStarted); }
  EXPECT_EQ(neverStarted.stops, 0);
}

}  // namespace
}  // namespace vemo
