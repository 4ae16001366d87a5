// RequestDeadlines: a whole request (its headers and body) must arrive within a time, on
// a new connection and after each answer; a connection that trickles one (a byte now and
// then, each in time for the library's read time-out) is shut down at the deadline. The
// HTTP library owns its connections: they are found on the listening port as it takes
// them (through its task queue), known by their peer, and released from the deadline
// while a stream is sent (an event stream sends for minutes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/foreign_connections.h"

namespace httplib {
class TaskQueue;
}

namespace vemo::web {

class RequestDeadlines {
 public:
  // Watches the connections accepted on `port`; each request gets `seconds`.
  RequestDeadlines(std::uint16_t port, int seconds);
  // Stops the watch (connections are left to their owner).
  ~RequestDeadlines();
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  // The library's task queue for the listener: `threads` request threads, and a look for
  // the new connection at each accepted one. The library owns (and deletes) it.
  httplib::TaskQueue* newTaskQueue(std::size_t threads);

  // The connection's clock starts again (the request from this peer is answered now):
  // the answer and the next request have the time from now.
  void restart(const std::string& peerAddress, int peerPort);
  // The answer to this peer is a stream that runs longer: no deadline until release().
  void hold(const std::string& peerAddress, int peerPort);
  // Its answer is sent whole: the next request has the time from now.
  void release(const std::string& peerAddress, int peerPort);

  // Connections shut down for a late request since the start.
  std::uint64_t cut() const;

 private:
  struct Watched {
    net::ForeignConnection connection;
    std::chrono::steady_clock::time_point deadline;
    bool held = false;  // streaming an answer: no deadline
  };
  using Clock = std::chrono::steady_clock;
  enum class Change { kRestart, kHold, kRelease };

  void noticeNewConnections();
  void change(const std::string& peerAddress, int peerPort, Change what);
  void watch();

  const std::uint16_t port_;
  const std::chrono::seconds time_;
  mutable std::mutex lock_;  // guards watched_, stopping_, cut_
  std::condition_variable wake_;
  std::map<std::string, Watched> watched_;  // by peer ("address port")
  bool stopping_ = false;
  std::uint64_t cut_ = 0;
  std::thread thread_;  // last: ends before the rest goes
};

}  // namespace vemo::web
