// HookRunner: runs the hook command for events, off the sessions' threads. Events wait in
// a bounded queue; a few threads (at most the concurrency asked for) take them in order
// and run the command for each, without a shell, killed at its time limit; what it
// printed goes to the text log. A full queue drops the event, counts it and says so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hooks/hook_event.h"
#include "platform/file_descriptor.h"

namespace vemo {

class ServerLog;

// Events waiting for a command beyond this many are dropped.
inline constexpr std::size_t kHookQueueMost = 1000;
// The bytes of a command's output the text log keeps.
inline constexpr std::size_t kHookOutputMost = 4096;

class HookRunner {
 public:
  explicit HookRunner(ServerLog& log);
  // Kills the commands still running and drops the events still waiting.
  ~HookRunner();
  HookRunner(const HookRunner&) = delete;
  HookRunner& operator=(const HookRunner&) = delete;

  struct Job {
    std::vector<std::string> argv;
    HookEvent event;
    std::string id;
    int timeoutMs = 0;
  };
  // Queues `job`, to run while fewer than `concurrency` commands run. Never waits for a
  // command. False when the queue is full (the event is dropped and counted).
  bool post(Job job, int concurrency);
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void work();
  void run(const Job& job);

  ServerLog& log_;
  FileDescriptor wakeRead_;  // readable once the runner stops: ends the commands' waits
  FileDescriptor wakeWrite_;
  std::atomic<std::uint64_t> dropped_{0};
  std::mutex lock_;  // guards the queue, the counts and the threads' list below
  std::condition_variable ready_;
  std::deque<Job> queue_;
  int running_ = 0;
  int limit_ = 1;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // grown as the work needs, up to the limit
};

}  // namespace vemo
