// WorkerThread: cooperative start/stop over POSIX threads.
#include "threads/worker_thread.h"

#include <utility>

namespace vemo {
namespace {

// The WorkerThread whose Run() the current thread executes (null on other threads).
thread_local WorkerThread* tCurrentWorker = nullptr;

}  // namespace

WorkerThread::WorkerThread(Body body, std::size_t stackBytes)
    : body_(std::move(body)), stackBytes_(stackBytes) {}

WorkerThread::~WorkerThread() {
  // Also joins a thread that ended by itself. (An owner is never destroyed by its own
  // thread: Stop() there could not wait.)
  Stop();
  std::lock_guard lock(control_);
  joinFinishedThread();
}

void WorkerThread::OnStart() {
  if (body_.onStart) {
    body_.onStart();
  }
}

void WorkerThread::Run() {
  body_.run();
}

void WorkerThread::OnStop() {
  if (body_.onStop) {
    body_.onStop();
  }
}

bool WorkerThread::isCurrentThread() const {
  return tCurrentWorker == this;
}

void* WorkerThread::threadProc(void* arg) {
  auto* self = static_cast<WorkerThread*>(arg);
  tCurrentWorker = self;
  self->OnStart();
  self->Run();
  // The run ended by itself: if nobody has begun stopping it, this thread does.
  if (self->running_.exchange(false, std::memory_order_acq_rel)) {
    self->notifyRunEnded();
    self->OnStop();
  }
  tCurrentWorker = nullptr;
  return nullptr;
}

bool WorkerThread::Start() {
  if (isCurrentThread()) {
    return false;  // a thread cannot restart itself under its own feet
  }
  Stop();
  std::lock_guard lock(control_);
  joinFinishedThread();

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return false;
  }
  if (stackBytes_ != 0) {
    pthread_attr_setstacksize(&attr, stackBytes_);
  }
  running_.store(true, std::memory_order_release);
  const int rc = pthread_create(&thread_, &attr, &WorkerThread::threadProc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    running_.store(false, std::memory_order_release);
    return false;
  }
  joinable_ = true;
  return true;
}

void WorkerThread::Stop() {
  if (isCurrentThread()) {
    // Run() ends its own object: OnStop here, and the thread ends when Run() returns.
    if (running_.exchange(false, std::memory_order_acq_rel)) {
      OnStop();
    }
    return;
  }
  std::lock_guard lock(control_);
  const bool endsRun = running_.exchange(false, std::memory_order_acq_rel);
  if (endsRun) {
    notifyRunEnded();
    if (body_.wakeForStop) {
      body_.wakeForStop();
    }
  }
  joinFinishedThread();
  if (endsRun) {
    OnStop();
  }
}

void WorkerThread::notifyRunEnded() {
  // Taken and dropped so that a waiter between its check and its sleep cannot miss this.
  { std::lock_guard hold(endLock_); }
  runEnded_.notify_all();
}

bool WorkerThread::waitForRunEnd(std::chrono::milliseconds timeout) {
  std::unique_lock hold(endLock_);
  return runEnded_.wait_for(hold, timeout, [this] { return !IsRunning(); });
}

void WorkerThread::joinFinishedThread() {
  if (joinable_) {
    pthread_join(thread_, nullptr);
    joinable_ = false;
  }
}

}  // namespace vemo
