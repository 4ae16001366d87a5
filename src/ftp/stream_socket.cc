// StreamSocket: connected TCP socket, its line reader and sender.
#include "ftp/stream_socket.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

namespace vemo {
namespace {

// The most bytes one readLine asks for, so pendingInput_ grows by at most this much per call.
constexpr std::size_t kReceiveChunk = 1024;

}  // namespace

// Attaching an empty socket runs the whole teardown: close_notify under TLS, shutdown, then the
// held socket is replaced.
StreamSocket::~StreamSocket() {
  attach(Socket());
}

// The TLS stream is ended and dropped before socket_ is replaced because it refers to socket_.
// Time limits and pending input belong to the old connection, so they are reset as well.
void StreamSocket::attach(Socket socket) {
  if (tls_) {
    tls_->closeNotify();
    tls_.reset();
  }
  socket_.shutdownBoth();
  socket_ = std::move(socket);
  connected_ = socket_.valid();
  receiveWaitMs_ = 0;
  sendWaitMs_ = 0;
  pendingInput_.clear();
}

void StreamSocket::shutdownBoth() {
  socket_.shutdownBoth();
}

std::string StreamSocket::startTls(const TlsContext& context, TlsStream::Role role, int timeoutMs,
                                   const std::function<bool()>& keepGoing,
                                   const TlsTickets& tickets) {
  // Bytes that arrived in clear before the handshake are discarded, so they can never be read back
  // as if they came under TLS.
  pendingInput_.clear();
  TlsStream::Handshake handshake =
      TlsStream::accept(context, socket_, role, timeoutMs, keepGoing, tickets);
  if (!handshake.stream) {
    return handshake.failure.empty() ? std::string("TLS handshake failed") : handshake.failure;
  }
  tls_ = std::move(handshake.stream);
  return {};
}

void StreamSocket::closeNotify() {
  if (tls_) {
    tls_->closeNotify();
  }
}

std::string StreamSocket::remoteAddress() const {
  const std::optional<SocketAddress> peer = socket_.peerAddress();
  return peer ? peer->text() : std::string();
}

std::optional<SocketAddress> StreamSocket::localAddress() const {
  return socket_.localAddress();
}

bool StreamSocket::waitReadable(int milliseconds) const {
  // TLS may already hold decrypted bytes taken from the socket, which a poll on the socket would
  // not report, so these count as readable first.
  return (tls_ && tls_->hasPending()) || socket_.waitReadable(milliseconds);
}

namespace {

// Sets a time limit through `apply` unless `current` is already close enough below it.
bool limitWait(int milliseconds, std::atomic<int>& current, const std::function<bool(int)>& apply) {
  constexpr int kSlackMs = 10;
  milliseconds = std::max(milliseconds, 1);  // 0 would mean no limit at all
  const int now = current.load(std::memory_order_relaxed);
  // The current limit is kept when it lies within 10 ms below the request: with 95 in place, a
  // request of 100 makes no system call, while a request of 120 needs at least 110 and is applied.
  if (now > 0 && now <= milliseconds && now >= milliseconds - kSlackMs) {
    return true;
  }
  if (!apply(milliseconds)) {
    // After a refusal the stored limit is 0, so the next call tries the socket again instead of
    // trusting a limit that may not be in force.
    current.store(0, std::memory_order_relaxed);
    return false;
  }
  current.store(milliseconds, std::memory_order_relaxed);
  return true;
}

}  // namespace

bool StreamSocket::limitReceiveWait(int milliseconds) {
  if (!socket_.valid()) {
    return false;
  }
  if (tls_) {
    // Under TLS no socket option is set; the value is only stored and handed to each TLS read as
    // its wait.
    receiveWaitMs_ = std::max(milliseconds, 1);  // the TLS read waits with poll() itself
    return true;
  }
  return limitWait(milliseconds, receiveWaitMs_,
                   [this](int limit) { return socket_.setReceiveTimeout(limit); });
}

bool StreamSocket::limitSendWait(int milliseconds) {
  if (!socket_.valid()) {
    return false;
  }
  if (tls_) {
    sendWaitMs_ = std::max(milliseconds, 1);  // the TLS write waits with poll() itself
    return true;
  }
  return limitWait(milliseconds, sendWaitMs_,
                   [this](int limit) { return socket_.setSendTimeout(limit); });
}

long StreamSocket::receive(char* buffer, std::size_t length) {
  if (tls_) {
    const int limit = receiveWaitMs_.load();
    // A stored 0 becomes -1, so the read waits without a limit.
    return tls_->receive(buffer, length, limit > 0 ? limit : -1);
  }
  return socket_.receive(buffer, length);
}

bool StreamSocket::takeBufferedLine(std::string& line) {
  const std::size_t lf = pendingInput_.find('\n');
  // The LF must lie before index kMaxLineBytes: an LF at 4095 yields a 4096-byte line, while one
  // at 4096 is refused and readLine reports kTooLong.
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
    // Counts the bytes before the first LF, or all pending bytes when there is none; kTooLong
    // leaves them buffered for the caller to handle.
    const std::size_t unterminated = lf == std::string::npos ? pendingInput_.size() : lf;
    return unterminated >= kMaxLineBytes ? LineRead::kTooLong : LineRead::kPartial;
  };
  if (const LineRead state = bufferedState(); state != LineRead::kPartial) {
    return state;
  }
  char buffer[kReceiveChunk];
  long received = 0;
  do {
    received = receive(buffer, sizeof buffer);
  } while (received < 0 && errno == EINTR);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    return LineRead::kTimedOut;
  }
  // Zero bytes means the peer ended the stream; any other failure is treated the same way and
  // marks the connection closed.
  if (received <= 0) {
    connected_ = false;
    return LineRead::kClosed;
  }
  pendingInput_.append(buffer, static_cast<std::size_t>(received));
  return bufferedState();
}

bool StreamSocket::sendBytes(const char* data, std::size_t length) {
  if (tls_) {
    // The TLS send takes the limit directly; a plain send relies on the socket option that
    // limitSendWait set.
    return tls_->sendAll(data, length, sendWaitLimit());
  }
  return socket_.sendAll(data, length);
}

}  // namespace vemo
