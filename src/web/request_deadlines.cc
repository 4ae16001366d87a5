// The deadline of each request on the web administration's connections.
#include "web/request_deadlines.h"

#include <httplib.h>

#include <vector>

namespace vemo::web {
namespace {

constexpr std::size_t kMaxWatched = 4096;  // beyond this, the oldest entries are let go
constexpr auto kTick = std::chrono::milliseconds(200);

// One key per peer, whichever way the library and the socket layer write the address.
std::string peerKey(const SocketAddress& peer) {
  return peer.text() + " " + std::to_string(peer.port());
}

std::string peerKey(const std::string& address, int port) {
  const std::optional<SocketAddress> parsed =
      SocketAddress::parse(address, static_cast<std::uint16_t>(port));
  return parsed ? peerKey(*parsed) : address + " " + std::to_string(port);
}

// The library's thread pool, with a look for new connections at each one it is given.
class WatchedQueue : public httplib::TaskQueue {
 public:
  WatchedQueue(std::size_t threads, std::function<void()> accepted)
      : pool_(threads), accepted_(std::move(accepted)) {}

  void enqueue(std::function<void()> task) override {
    accepted_();  // the listener has just accepted the connection this task serves
    pool_.enqueue(std::move(task));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  const std::function<void()> accepted_;
};

}  // namespace

RequestDeadlines::RequestDeadlines(std::uint16_t port, int seconds)
    : port_(port), time_(seconds), thread_([this] { watch(); }) {}

RequestDeadlines::~RequestDeadlines() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

httplib::TaskQueue* RequestDeadlines::newTaskQueue(std::size_t threads) {
  // The library takes the queue as a raw pointer and deletes it when its listener ends.
  return std::make_unique<WatchedQueue>(threads, [this] { noticeNewConnections(); }).release();
}

void RequestDeadlines::noticeNewConnections() {
  const std::vector<net::ForeignConnection> found = net::connectionsOnPort(port_);
  const Clock::time_point deadline = Clock::now() + time_;
  std::lock_guard<std::mutex> guard(lock_);
  for (const net::ForeignConnection& connection : found) {
    const std::string key = peerKey(connection.peer);
    const auto known = watched_.find(key);
    if (known == watched_.end() || known->second.connection.fd != connection.fd) {
      watched_[key] = Watched{connection, deadline};
    }
  }
  while (watched_.size() > kMaxWatched) {
    watched_.erase(watched_.begin());
  }
}

void RequestDeadlines::change(const std::string& peerAddress, int peerPort, Change what) {
  const std::string key = peerKey(peerAddress, peerPort);
  const Clock::time_point deadline = Clock::now() + time_;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = watched_.find(key);
  if (found == watched_.end()) {
    return;
  }
  Watched& watched = found->second;
  watched.held = what == Change::kHold || (what == Change::kRestart && watched.held);
  watched.deadline = deadline;
}

void RequestDeadlines::restart(const std::string& peerAddress, int peerPort) {
  change(peerAddress, peerPort, Change::kRestart);
}

void RequestDeadlines::hold(const std::string& peerAddress, int peerPort) {
  change(peerAddress, peerPort, Change::kHold);
}

void RequestDeadlines::release(const std::string& peerAddress, int peerPort) {
  change(peerAddress, peerPort, Change::kRelease);
}

std::uint64_t RequestDeadlines::cut() const {
  std::lock_guard<std::mutex> guard(lock_);
  return cut_;
}

void RequestDeadlines::watch() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stopping_) {
    wake_.wait_for(guard, kTick);
    const Clock::time_point now = Clock::now();
    for (auto it = watched_.begin(); it != watched_.end();) {
      // A connection its owner closed is let go; one past its deadline is cut.
      if (!net::stillConnected(it->second.connection)) {
        it = watched_.erase(it);
      } else if (!it->second.held && now >= it->second.deadline) {
        if (net::shutDownConnection(it->second.connection)) {
          ++cut_;
        }
        it = watched_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

}  // namespace vemo::web
