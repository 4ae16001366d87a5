// StreamSocket: connected TCP socket, its line reader and sender.
#include "net/stream_socket.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

namespace vemo {
namespace {

constexpr std::size_t kReceiveChunk = 1024;

}  // namespace

// Handing attach an empty Socket runs the same teardown as replacing a connection: close_notify
// under TLS, then shutdown, then the old socket is given up, leaving connected_ false.
StreamSocket::~StreamSocket() {
  attach(Socket());
}

void StreamSocket::attach(Socket socket) {
  // The TLS layer refers to socket_, so it is ended and freed before socket_ is shut down and
  // replaced.
  if (tls_) {
    tls_->closeNotify();
    tls_.reset();
  }
  socket_.shutdownBoth();
  socket_ = std::move(socket);
  connected_ = socket_.valid();
  // The cached limits describe the old socket; a new one starts with none, so they drop to 0 or
  // limitWait could skip a limit the new socket still needs.
  receiveWaitMs_ = 0;
  sendWaitMs_ = 0;
  pendingInput_.clear();
}

void StreamSocket::shutdownBoth() {
  socket_.shutdownBoth();
}

net::Status StreamSocket::startTls(const TlsContext& context, TlsStream::Role role, int timeoutMs,
                                   const std::function<bool()>& keepGoing,
                                   const TlsTickets& tickets) {
  // Cleared before the handshake, so bytes received in clear never reach readLine after TLS
  // starts.
  pendingInput_.clear();
  net::Result<std::unique_ptr<TlsStream>> handshake =
      TlsStream::accept(context, socket_, role, timeoutMs, keepGoing, tickets);
  if (!handshake.ok()) {
    return handshake.status();
  }
  // tls_ is set only after a successful handshake; after a failure isTls() stays false.
  tls_ = std::move(handshake).value();
  return {};
}

void StreamSocket::closeNotify() {
  if (tls_) {
    tls_->closeNotify();
  }
}

std::string StreamSocket::remoteAddress() const {
  const net::Result<SocketAddress> peer = socket_.peerAddress();
  return peer.ok() ? peer->text() : std::string();
}

net::Result<SocketAddress> StreamSocket::localAddress() const {
  return socket_.localAddress();
}

net::Status StreamSocket::waitReadable(int milliseconds) const {
  // Decrypted bytes already pulled off the socket do not show in a poll of the socket, so they
  // count as readable input at once.
  if (tls_ && tls_->hasPending()) {
    return {};
  }
  return socket_.waitReadable(milliseconds);
}

namespace {

// Sets a time limit through `apply` unless `current` is already close enough below it.
net::Status limitWait(int milliseconds, std::atomic<int>& current,
                      const std::function<net::Status(int)>& apply) {
  constexpr int kSlackMs = 10;
  // 0 becomes 1, so the smallest limit is 1 ms.
  milliseconds = std::max(milliseconds, 1);  // 0 would mean no limit at all
  const int now = current.load(std::memory_order_relaxed);
  // Skips the call when the limit in force is at most the request and no more than 10 ms below it:
  // a request of 100 keeps 95 but applies when 85 or 105 is set.
  if (now > 0 && now <= milliseconds && now >= milliseconds - kSlackMs) {
    return {};
  }
  net::Status applied = apply(milliseconds);
  // A failed apply stores 0, so the next request tries again instead of matching a limit that
  // never took.
  current.store(applied.ok() ? milliseconds : 0, std::memory_order_relaxed);
  return applied;
}

}  // namespace

net::Status StreamSocket::limitReceiveWait(int milliseconds) {
  if (!socket_.valid()) {
    return net::Status::failure(EBADF);
  }
  if (tls_) {
    // Under TLS the value is only stored, exactly and without the slack, for receive to hand to
    // the TLS read.
    receiveWaitMs_ = std::max(milliseconds, 1);  // the TLS read waits with poll() itself
    return {};
  }
  return limitWait(milliseconds, receiveWaitMs_,
                   [this](int limit) { return socket_.setReceiveTimeout(limit); });
}

net::Status StreamSocket::limitSendWait(int milliseconds) {
  if (!socket_.valid()) {
    return net::Status::failure(EBADF);
  }
  if (tls_) {
    sendWaitMs_ = std::max(milliseconds, 1);  // the TLS write waits with poll() itself
    return {};
  }
  return limitWait(milliseconds, sendWaitMs_,
                   [this](int limit) { return socket_.setSendTimeout(limit); });
}

net::Result<std::size_t> StreamSocket::receive(char* buffer, std::size_t length) {
  if (tls_) {
    const int limit = receiveWaitMs_.load();
    // A stored 0 means no limit, which the TLS read takes as -1.
    return tls_->receive(buffer, length, limit > 0 ? limit : -1);
  }
  net::Result<std::size_t> received = socket_.receive(buffer, length);
  // Only the plain path retries EINTR here; the TLS read does its own waiting.
  while (!received.ok() && received.error() == EINTR) {
    received = socket_.receive(buffer, length);
  }
  return received;
}

bool StreamSocket::takeBufferedLine(std::string& line) {
  const std::size_t lf = pendingInput_.find('\n');
  // The LF must sit at an index below kMaxLineBytes: 4095 bytes plus the LF is the longest line
  // handed out.
  if (lf == std::string::npos || lf >= kMaxLineBytes) {
    return false;
  }
  line.assign(pendingInput_, 0, lf + 1);
  pendingInput_.erase(0, lf + 1);
  return true;
}

StreamSocket::LineRead StreamSocket::readLine(std::string& line) {
  line.clear();
  // A LF only counts when it ends a line of fewer than kMaxLineBytes bytes; anything
  // longer is refused whole, so the buffer never holds more than one chunk beyond it.
  const auto bufferedState = [this, &line]() {
    if (takeBufferedLine(line)) {
      return LineRead::kLine;
    }
    const std::size_t lf = pendingInput_.find('\n');
    // The bytes before the first LF, or all of them when none has arrived, decide between kTooLong
    // and kPartial.
    const std::size_t unterminated = lf == std::string::npos ? pendingInput_.size() : lf;
    return unterminated >= kMaxLineBytes ? LineRead::kTooLong : LineRead::kPartial;
  };
  if (const LineRead state = bufferedState(); state != LineRead::kPartial) {
    return state;
  }
  char buffer[kReceiveChunk];
  const net::Result<std::size_t> received = receive(buffer, sizeof buffer);
  // A timeout is tested before the other failures so that it leaves the connection open.
  if (received.status().timedOut()) {
    return LineRead::kTimedOut;
  }
  // Any other failure, like the end of the stream, marks the connection closed.
  if (!received.ok() || *received == 0) {
    connected_ = false;
    return LineRead::kClosed;
  }
  pendingInput_.append(buffer, *received);
  return bufferedState();
}

net::Status StreamSocket::sendBytes(const char* data, std::size_t length) {
  if (tls_) {
    // Under TLS the send limit goes with each call; a plain socket relies on the time limit
    // limitSendWait set on it.
    return tls_->sendAll(data, length, sendWaitLimit());
  }
  return socket_.sendAll(data, length);
}

net::Result<std::size_t> StreamSocket::sendFile(int fileHandle, std::uint64_t& offset,
                                                std::size_t count) {
  if (tls_) {
    return tls_->sendFile(fileHandle, offset, count, sendWaitLimit());
  }
  return socket_.sendFile(fileHandle, offset, count);
}

bool fileSendUnsupported(const net::Status& failure) {
  const int error = failure.error();
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EOVERFLOW;
}

}  // namespace vemo
