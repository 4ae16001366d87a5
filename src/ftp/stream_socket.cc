// StreamSocket: connected TCP socket, its line reader and sender.
#include "ftp/stream_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vemo {
namespace {

constexpr std::size_t kReceiveChunk = 1024;

std::string addressText(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace

StreamSocket::~StreamSocket() {
  attach(kInvalidHandle);
}

void StreamSocket::attach(int handle) {
  if (handle_ != kInvalidHandle) {
    ::shutdown(handle_, SHUT_RDWR);
    ::close(handle_);
  }
  handle_ = handle;
  connected_ = handle != kInvalidHandle;
  receiveWaitMs_ = 0;
  pendingInput_.clear();
}

void StreamSocket::shutdownBoth() {
  if (handle_ != kInvalidHandle) {
    ::shutdown(handle_, SHUT_RDWR);
  }
}

std::string StreamSocket::remoteAddress() const {
  if (handle_ == kInvalidHandle) {
    return {};
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return {};
  }
  return addressText(address);
}

std::string StreamSocket::localAddress() const {
  if (handle_ == kInvalidHandle) {
    return {};
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return {};
  }
  return addressText(address);
}

bool StreamSocket::waitReadable(int milliseconds) const {
  if (handle_ == kInvalidHandle) {
    return false;
  }
  pollfd entry{handle_, POLLIN, 0};
  const int ready = ::poll(&entry, 1, milliseconds < 0 ? 0 : milliseconds);
  return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool StreamSocket::limitReceiveWait(int milliseconds) {
  constexpr int kSlackMs = 10;
  if (handle_ == kInvalidHandle) {
    return false;
  }
  milliseconds = std::max(milliseconds, 1);  // 0 would mean no limit at all
  if (receiveWaitMs_ > 0 && receiveWaitMs_ <= milliseconds &&
      receiveWaitMs_ >= milliseconds - kSlackMs) {
    return true;
  }
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  if (::setsockopt(handle_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    receiveWaitMs_ = 0;
    return false;
  }
  receiveWaitMs_ = milliseconds;
  return true;
}

long StreamSocket::receive(char* buffer, std::size_t length) {
  if (handle_ == kInvalidHandle) {
    return -1;
  }
  return ::recv(handle_, buffer, length, 0);
}

bool StreamSocket::takeBufferedLine(std::string& line) {
  const std::size_t lf = pendingInput_.find('\n');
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
  if (received <= 0) {
    connected_ = false;
    return LineRead::kClosed;
  }
  pendingInput_.append(buffer, static_cast<std::size_t>(received));
  return bufferedState();
}

bool StreamSocket::sendBytes(const char* data, std::size_t length) {
  if (handle_ == kInvalidHandle) {
    return false;
  }
  std::size_t sent = 0;
  while (sent < length) {
    const long n = ::send(handle_, data + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vemo
