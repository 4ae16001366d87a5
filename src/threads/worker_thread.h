// WorkerThread: the base of every thread of the server (status, listener, sessions,
// data connections, admin window).
//
// Threads stop cooperatively. Stop() clears the running flag, calls wakeForStop() so
// that a thread blocked in a socket or a semaphore notices, waits until Run() has
// returned, and then calls OnStop(). Whoever ends a run (Stop() from outside, or the
// thread itself when Run() returns) calls OnStop() exactly once for that run.
//
// A derived class must call Stop() in its own destructor: by the time the base
// destructor runs, the derived part (which Run() uses) is already gone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vemo {

class WorkerThread {
 public:
  WorkerThread() = default;
  virtual ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts a new thread that runs OnStart() then Run(). A running thread is stopped
  // first. Returns false (and nothing runs) when the thread cannot be created.
  bool Start();
  // Ends the current run and returns once its thread has ended. Called from inside
  // Run() it ends the run without waiting for itself. Does nothing when not running.
  void Stop();
  // True from a successful Start() until the stop sequence begins.
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }
  // Waits until the current run has ended (by itself, or by a stop), at most `timeout`.
  // True when no run is going on any more.
  bool waitForRunEnd(std::chrono::milliseconds timeout);

 protected:
  virtual void OnStart() {}
  virtual void Run() = 0;
  virtual void OnStop() {}
  // Unblocks Run() so that it sees IsRunning() == false: shut a socket down, release a
  // semaphore. Called by Stop() from outside the thread, after the flag is cleared.
  virtual void wakeForStop() {}
  // Stack size for threads started from now on; 0 keeps the system default.
  void setStackSize(std::size_t bytes) { stackSize_ = bytes; }
  // True when called on this object's own thread.
  bool isCurrentThread() const;

 private:
  static void* threadProc(void* self);
  void joinFinishedThread();  // control_ held

  void notifyRunEnded();

  std::mutex control_;  // serialises Start/Stop from outside and guards thread_
  std::mutex endLock_;  // pairs with runEnded_; guards nothing else
  std::condition_variable runEnded_;
  std::atomic<bool> running_{false};
  bool joinable_ = false;
  pthread_t thread_{};
  std::size_t stackSize_ = 0;
};

}  // namespace vemo
