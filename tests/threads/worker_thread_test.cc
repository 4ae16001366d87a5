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
class Probe : public WorkerThread {
 public:
  explicit Probe(bool finishAlone = false) : finishAlone_(finishAlone) {}
  ~Probe() override { Stop(); }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> runReturned{false};
  std::atomic<bool> runningSeenInOnStop{true};

 protected:
  void OnStart() override { ++starts; }
  void Run() override {
    runReturned = false;
    while (!finishAlone_ && IsRunning()) {
      wake_.Wait(5000);
    }
    runReturned = true;
  }
  void OnStop() override {
    runningSeenInOnStop = IsRunning();
    ++stops;
  }
  void wakeForStop() override { wake_.Release(); }

 private:
  bool finishAlone_;
  Semaphore wake_;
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
  EXPECT_TRUE(probe.runReturned);  // Stop returned only after Run had ended
  EXPECT_EQ(probe.stops, 1);
  EXPECT_FALSE(probe.runningSeenInOnStop);
  probe.Stop();
  EXPECT_EQ(probe.stops, 1);
}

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
  for (int i = 0; i < 500 && probe.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  probe.Stop();  // joins the finished thread, no second OnStop
  EXPECT_FALSE(probe.IsRunning());
  EXPECT_EQ(probe.stops, 1);
}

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

}  // namespace
}  // namespace vemo
