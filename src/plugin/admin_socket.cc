// The admin channel's socket: the accept loop, the client threads, the socket file.
#include "plugin/admin_socket.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config/settings_names.h"
#include "core/admin_protocol.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr int kBacklog = 16;
constexpr int kAcceptWaitMs = 1000;
// Replies go out in pieces of about this size (a status line goes at once).
constexpr std::size_t kReplyFlushBytes = 32 * 1024;

std::string lineOf(const Fields& fields) {
  return channel::joinFields(fields) + "\n";
}

}  // namespace

// One client: reads its request, has it answered and sends the reply.
class AdminClient : private ReplySink {
 public:
  AdminClient(Socket socket, AdminRequests& requests, const AdminClientLimits& limits,
              std::atomic<int>& followers)
      : socket_(std::move(socket)), requests_(requests), limits_(limits), followers_(followers) {}

  bool Start() { return thread_.Start(); }
  // True when the client's thread has ended (its request answered or given up).
  bool ended() { return thread_.waitForRunEnd(std::chrono::milliseconds(0)); }

  // Takes the client's slot if it is still sending its request: true when it was (its
  // request will then not be answered; the caller stops it).
  bool evictIfReading() {
    Phase reading = Phase::kReading;
    return phase_.compare_exchange_strong(reading, Phase::kEvicted);
  }

 private:
  enum class Phase { kReading, kAnswering, kEvicted };

  // The client's thread: one request, its answer.
  void Run();
  bool send(const Fields& fields) override;
  bool keepGoing() override;
  bool flush();
  // Reads the request and its body; false after answering a bad one.
  bool readRequest(Fields& request, std::vector<Fields>& body);
  // Answers a request that is in whole.
  void answer(const Fields& request, const std::vector<Fields>& body);

  Socket socket_;
  AdminRequests& requests_;
  const AdminClientLimits& limits_;
  std::atomic<int>& followers_;
  std::atomic<Phase> phase_{Phase::kReading};
  std::string pending_;
  bool gone_ = false;
  // Last: the thread ends before the socket and the figures it uses go.
  WorkerThread thread_{
      {.run = [this] { Run(); }, .wakeForStop = [this] { socket_.shutdownBoth(); }}};
};

bool AdminClient::flush() {
  if (!gone_ && !pending_.empty()) {
    // A client that takes no byte for the send deadline is given up (the socket's send
    // time-out ends the send).
    gone_ = !socket_.sendAll(pending_.data(), pending_.size()).ok();
  }
  pending_.clear();
  return !gone_;
}

bool AdminClient::send(const Fields& fields) {
  pending_ += lineOf(fields);
  const bool statusLine = !fields.empty() && (fields[0] == "ok" || fields[0] == "error");
  if (statusLine || pending_.size() >= kReplyFlushBytes) {
    return flush();
  }
  return !gone_;
}

bool AdminClient::keepGoing() {
  // Anything readable now is the client closing (or breaking the protocol): either way
  // the answer ends.
  return flush() && thread_.IsRunning() && !socket_.waitReadable(0).ok();
}

bool AdminClient::readRequest(Fields& request, std::vector<Fields>& body) {
  using channel::LineReader;
  LineReader reader(socket_, channel::kMaxRequestLineBytes);
  reader.setDeadline(monotonicMilliseconds() + static_cast<std::uint64_t>(limits_.requestWaitMs));
  std::string line;
  std::size_t taken = 0;  // what the request holds in memory so far
  bool first = true;
  for (;;) {
    const LineReader::Result read = reader.next(line);
    if (read == LineReader::Result::kTooLong) {
      send({"error", channel::kErrorTooLarge,
            "a request line must be shorter than " + std::to_string(channel::kMaxRequestLineBytes) +
                " bytes"});
      return false;
    }
    if (read != LineReader::Result::kLine) {
      return false;  // gone, or not in whole before the deadline: nobody to answer
    }
    std::optional<Fields> fields = channel::splitFields(line);
    if (!fields || fields->empty()) {
      send({"error", channel::kErrorBadRequest, "a line is not blank-separated escaped fields"});
      return false;
    }
    taken += sizeof(Fields) + line.size() + fields->size() * sizeof(std::string);
    if (taken > limits_.maxRequestBytes) {
      // Said before the rest is read: the client learns at once, and the body is never
      // held.
      send({"error", channel::kErrorTooLarge,
            "a request may hold at most " + std::to_string(limits_.maxRequestBytes / 1024) +
                " KiB"});
      return false;
    }
    if (first) {
      request = std::move(*fields);
      if (!AdminRequests::takesBody(request)) {
        return true;
      }
      first = false;
      continue;
    }
    if (fields->size() == 1 && (*fields)[0] == "end") {
      return true;
    }
    if (body.size() == channel::kMaxCommitLines) {
      send({"error", channel::kErrorTooLarge,
            "a commit has at most " + std::to_string(channel::kMaxCommitLines) + " lines"});
      return false;
    }
    body.push_back(std::move(*fields));
  }
}

void AdminClient::answer(const Fields& request, const std::vector<Fields>& body) {
  const bool follows = request.size() == 5 && request[1] == "events" && request[4] == "follow";
  if (!follows) {
    requests_.answer(request, body, *this);
    return;
  }
  if (followers_.fetch_add(1) >= AdminSocket::kMaxFollowers) {
    followers_.fetch_sub(1);
    send({"error", channel::kErrorBusy,
          "at most " + std::to_string(AdminSocket::kMaxFollowers) +
              " clients may follow the log at once"});
    return;
  }
  requests_.answer(request, body, *this);
  followers_.fetch_sub(1);
}

void AdminClient::Run() {
  socket_.setSendTimeout(limits_.sendWaitMs);
  Fields request;
  std::vector<Fields> body;
  const bool whole = readRequest(request, body);
  Phase reading = Phase::kReading;
  // A client that lost its slot to a newer one while reading gets no answer.
  if (phase_.compare_exchange_strong(reading, Phase::kAnswering) && whole) {
    answer(request, body);
  }
  flush();
  // The client learns at once that nothing more comes; the descriptor goes when the
  // accept loop reaps this thread.
  socket_.shutdownBoth();
}

AdminSocket::AdminSocket(ServerCore& core, std::string path, std::function<void()> serverChanged,
                         AdminClientLimits limits)
    : path_(std::move(path)), limits_(limits), requests_(core, std::move(serverChanged)) {}

AdminSocket::~AdminSocket() = default;

AdminSocket::SocketFile::~SocketFile() {
  if (owned) {
    removeFile(path);
  }
}

bool adminSocketAnswers(const std::string& path) {
  net::Result<Socket> probe = Socket::openLocal();
  return probe.ok() && probe->connectLocal(path).ok();
}

bool AdminSocket::open(std::string& error) {
  if (path_.empty()) {
    error = "the setting AdminSocket is empty";
    return false;
  }
  if (isSocketFile(path_)) {
    if (adminSocketAnswers(path_)) {
      error = "something already answers on " + path_ + " (another server on this install folder?)";
      return false;
    }
    removeFile(path_);  // left by a module that did not shut down
  } else if (pathExists(path_)) {
    error = path_ + " exists and is not a socket";
    return false;
  }
  net::Result<Socket> opened = Socket::openLocal();
  // Owner only from the start; the peer check in admit() holds even if the mode is widened.
  const net::Status bound = opened.ok() ? opened->bindLocal(path_, 0600) : opened.status();
  if (!bound.ok()) {
    error = bound.error() == ENAMETOOLONG ? "the path " + path_ + " is too long for a socket"
                                          : "cannot create " + path_ + ": " + bound.message();
    return false;
  }
  listener_ = std::move(opened).value();
  file_.owned = true;
  if (const net::Status listening = listener_.listen(kBacklog); !listening.ok()) {
    error = "cannot listen on " + path_ + ": " + listening.message();
    return false;
  }
  return true;
}

void AdminSocket::Run() {
  while (thread_.IsRunning()) {
    if (!listener_.waitReadable(kAcceptWaitMs).ok()) {
      reapClients(false);
      continue;
    }
    net::Result<Socket> client = listener_.accept();
    if (client.ok()) {
      admit(std::move(client).value());
    } else if (thread_.IsRunning()) {
      // Out of descriptors, say: the waiting client stays queued; do not spin on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

void AdminSocket::wakeForStop() {
  listener_.shutdownBoth();
}

void AdminSocket::OnStop() {
  reapClients(true);
}

void AdminSocket::admit(Socket client) {
  const net::Result<uid_t> peer = client.peerUser();
  if (!peer.ok() || *peer != ::geteuid()) {
    const std::string refusal = lineOf(
        {"error", channel::kErrorDenied, "only the server's own user may use its admin channel"});
    client.sendAll(refusal.data(), refusal.size());
    return;
  }
  reapClients(false);
  std::unique_ptr<AdminClient> evicted;
  {
    std::lock_guard guard(clientsLock_);
    if (clients_.size() >= kMaxClients) {
      // The oldest client still sending its request gives up its slot: clients that say
      // nothing cannot lock the administrator out. Clients are kept in order of arrival.
      for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if ((*it)->evictIfReading()) {
          evicted = std::move(*it);
          clients_.erase(it);
          break;
        }
      }
    }
    if (clients_.size() >= kMaxClients) {
      const std::string busy =
          lineOf({"error", channel::kErrorBusy, "too many admin clients at once; try again"});
      client.sendAll(busy.data(), busy.size());
      return;
    }
    clients_.push_back(
        std::make_unique<AdminClient>(std::move(client), requests_, limits_, followers_));
    clients_.back()->Start();
  }
  evicted.reset();  // outside the lock: stops and joins its thread
}

void AdminSocket::reapClients(bool all) {
  std::vector<std::unique_ptr<AdminClient>> ended;
  {
    std::lock_guard guard(clientsLock_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->ended()) {
        ended.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ended.clear();  // outside the lock: each destructor stops and joins its thread
}

std::unique_ptr<AdminSocket> startAdminChannel(ServerCore& core,
                                               std::function<void()> serverChanged) {
  const std::string path = core.settings().GetString(kSettingAdminSocket);
  if (path.empty()) {
    return nullptr;  // switched off
  }
  auto channel = std::make_unique<AdminSocket>(core, path, std::move(serverChanged));
  std::string error;
  if (!channel->open(error) || !channel->Start()) {
    std::fprintf(stderr,
                 "Vemo FTP Server: no admin channel (%s); vemo-admin can change nothing while "
                 "the server runs.\n",
                 error.empty() ? "no thread" : error.c_str());
    return nullptr;
  }
  return channel;
}

}  // namespace vemo
