// The hook command's queue and threads.
#include "hooks/hook_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "logs/escaped_text.h"
#include "logs/server_log.h"
#include "platform/child_process.h"

namespace vemo {

// A child's wait also watches the read end; writing one byte to the write end ends those waits.
// O_CLOEXEC keeps both ends out of the commands started. If pipe2 fails, both descriptors stay
// unset.
HookRunner::HookRunner(ServerLog& log) : log_(log) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    wakeRead_ = FileDescriptor(ends[0]);
    wakeWrite_ = FileDescriptor(ends[1]);
  }
}

// Under the lock, the flag is set, the waiting jobs are dropped and the thread list is taken. From
// then on post() refuses jobs and no thread can be added. The pipe byte then ends running
// children, and notify_all wakes idle workers, which see stopping_ and return.
HookRunner::~HookRunner() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    queue_.clear();
    threads.swap(threads_);
  }
  if (wakeWrite_.valid()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.get(), &byte, 1);
  }
  ready_.notify_all();
  // A worker retakes lock_ after its command ends, so joining while holding the lock would never
  // finish.
  for (std::thread& thread : threads) {  // joined with no lock held
    thread.join();
  }
}

// The lock is given up before logging a drop, so writing the log line does not hold up other
// posters or the workers.
bool HookRunner::post(Job job, int concurrency) {
  std::unique_lock hold(lock_);
  if (stopping_ || queue_.size() >= kHookQueueMost) {
    hold.unlock();
    const std::uint64_t dropped = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
    log_.append("# Hook command: the queue is full, event " +
                std::string(hookEventName(job.event.kind)) + " dropped (" +
                std::to_string(dropped) + " dropped since start) " + logTimestamp() + "\r\n");
    return false;
  }
  queue_.push_back(std::move(job));
  // The latest post's concurrency applies to every worker at once, so a changed setting takes
  // effect with the next event.
  limit_ = concurrency;
  // A thread is added only while below the limit and when waiting jobs outnumber idle threads. For
  // example, with 2 threads, 1 running and 2 queued, idle is 1, which is less than 2, so a third
  // starts if the limit is 3. Workers only end at destruction.
  const std::size_t idle = threads_.size() - static_cast<std::size_t>(running_);
  if (threads_.size() < static_cast<std::size_t>(limit_) && idle < queue_.size()) {
    threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
  return true;
}

void HookRunner::work() {
  std::unique_lock hold(lock_);
  for (;;) {
    // The wait also holds while running_ has reached limit_. A lowered limit thus holds back
    // surplus threads without ending them.
    ready_.wait(hold, [this] { return stopping_ || (!queue_.empty() && running_ < limit_); });
    if (stopping_) {
      return;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    // The command runs unlocked, so post() and other workers go on while it runs.
    hold.unlock();
    run(job);
    hold.lock();
    --running_;
    // Wakes one worker that the limit may have been holding back, now that a slot is free.
    ready_.notify_one();
  }
}

void HookRunner::run(const Job& job) {
  const auto started = std::chrono::steady_clock::now();
  const ChildRun child = runChild(job.argv, hookEnvironment(job.event, job.id), job.timeoutMs,
                                  kHookOutputMost, wakeRead_.get());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  std::string line = "# Hook " + std::string(hookEventName(job.event.kind));
  if (job.event.session) {
    line += " (session " + std::to_string(*job.event.session) + ")";
  }
  // The outcomes are checked in this order. A child marked as timed out or stopped is reported
  // that way, whatever its signal field holds.
  if (!child.started) {
    line += ": " + escapedText(job.argv.front()) + " could not be started: " + child.startFailure;
  } else if (child.timedOut) {
    // The limit goes back to seconds, e.g. 30000 ms reads "30 s".
    line += ": killed at its time limit of " + std::to_string(job.timeoutMs / 1000) + " s";
  } else if (child.stopped) {
    line += ": killed as the server stopped";
  } else if (child.signal != 0) {
    line += ": ended by signal " + std::to_string(child.signal) + " after " + std::to_string(took) +
            " ms";
  } else {
    line += ": exited " + std::to_string(child.exitCode) + " after " + std::to_string(took) + " ms";
  }
  if (!child.output.empty()) {
    // The command's output is escaped before it goes into the log line, whatever bytes it holds.
    line += ", output: " + escapedText(child.output);
    if (child.outputDropped > 0) {
      line += " (and " + std::to_string(child.outputDropped) + " bytes more)";
    }
  }
  log_.append(line + " " + logTimestamp() + "\r\n");
}

}  // namespace vemo
