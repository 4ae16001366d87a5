// WorkerThread: one thread of the server (status, listener, sessions, data connections,
// admin socket), held as a member by the object whose work it runs.
//
// The owner gives the body as callables: Run() (required), OnStart(), OnStop() and
// wakeForStop(). Threads stop cooperatively. Stop() clears the running flag, calls
// wakeForStop() so that a thread blocked in a socket or a semaphore notices, waits until
// Run() has returned, and then calls OnStop(). Whoever ends a run (Stop() from outside,
// or the thread itself when Run() returns) calls OnStop() exactly once for that run.
//
// The destructor stops the thread. The owner declares its WorkerThread as its last
// member, so that the thread has ended before any member its body uses is destroyed;
// no owner's destructor needs to remember to stop it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace vemo {

class WorkerThread {
 public:
  // What the thread does; only `run` is required. Each is called as its counterpart of
  // the class comment says.
  struct Body {
    std::function<void()> run;
    std::function<void()> onStart = {};
    std::function<void()> onStop = {};
    // Unblocks run so that it sees IsRunning() == false: shut a socket down, release a
    // semaphore. Called by Stop() from outside the thread, after the flag is cleared.
    std::function<void()> wakeForStop = {};
  };

  // `stackBytes` 0 keeps the system default.
  explicit WorkerThread(Body body, std::size_t stackBytes = 0);
  // Stops the thread (Stop()) and waits for it.
  ~WorkerThread();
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
  // True when called on this object's own thread.
  bool isCurrentThread() const;

 private:
  static void* threadProc(void* self);
  void OnStart();
  void Run();
  void OnStop();
  void joinFinishedThread();  // control_ held

  void notifyRunEnded();

  const Body body_;
  const std::size_t stackBytes_;
  std::mutex control_;  // serialises Start/Stop from outside and guards thread_
  std::mutex endLock_;  // pairs with runEnded_; guards nothing else
  std::condition_variable runEnded_;
  std::atomic<bool> running_{false};
  bool joinable_ = false;
  pthread_t thread_{};
};

}  // namespace vemo
