// A minimal FTP control-connection client for tests: connects over TCP, sends raw
// bytes, and reads whole replies (every line up to the one with "ddd ") with a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vemo::test {

// A numeric IPv4 or IPv6 address and a port as the socket calls take them.
inline bool socketAddress(const std::string& text, std::uint16_t port, sockaddr_storage& out,
                          socklen_t& length) {
  out = {};
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    std::memcpy(&out, &v4, sizeof v4);
    length = sizeof v4;
    return true;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    std::memcpy(&out, &v6, sizeof v6);
    length = sizeof v6;
    return true;
  }
  return false;
}

// Whether this machine can talk to itself over IPv6 (::1); test environments without
// IPv6 skip the tests that need it.
inline bool ipv6LoopbackAvailable() {
  const int handle = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (handle < 0) {
    return false;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound =
      ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(handle);
  return bound;
}

class FtpClient {
 public:
  FtpClient() = default;
  explicit FtpClient(int handle) : handle_(handle) {}
  ~FtpClient() { close(); }
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;
  FtpClient(FtpClient&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)),
        closed_(other.closed_),
        buffer_(std::move(other.buffer_)) {}
  FtpClient& operator=(FtpClient&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, -1);
      closed_ = other.closed_;
      buffer_ = std::move(other.buffer_);
    }
    return *this;
  }

  // Connects to `address` (numeric IPv4 or IPv6) and `port`.
  bool connect(std::uint16_t port, const std::string& address = "127.0.0.1") {
    close();
    closed_ = false;
    buffer_.clear();
    sockaddr_storage target{};
    socklen_t length = 0;
    if (!socketAddress(address, port, target, length)) {
      return false;
    }
    handle_ = ::socket(target.ss_family, SOCK_STREAM, 0);
    return handle_ >= 0 &&
           ::connect(handle_, reinterpret_cast<const sockaddr*>(&target), length) == 0;
  }
  void close() {
    if (handle_ >= 0) {
      ::close(handle_);
      handle_ = -1;
    }
  }
  int handle() const { return handle_; }

  bool send(const std::string& bytes) {
    return handle_ >= 0 && ::send(handle_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<long>(bytes.size());
  }

  // The next whole reply, CR LF included; empty when none came before the deadline or
  // the connection closed first (what did come stays in pending()).
  std::string readReply(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (std::size_t end = replyEnd(); end != 0) {
        std::string reply = buffer_.substr(0, end);
        buffer_.erase(0, end);
        return reply;
      }
      if (!receiveUntil(deadline)) {
        return {};
      }
    }
  }

  // Exactly `count` bytes (fewer when the deadline passes or the connection closes).
  std::string readBytes(std::size_t count, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffer_.size() < count && receiveUntil(deadline)) {
    }
    std::string bytes = buffer_.substr(0, count);
    buffer_.erase(0, bytes.size());
    return bytes;
  }

  // Sends `line` with CR LF and reads its reply.
  std::string command(const std::string& line, int timeoutMs = 5000) {
    send(line + "\r\n");
    return readReply(timeoutMs);
  }

  // True when the server closes the connection before the deadline; bytes that came
  // meanwhile are kept in pending().
  bool waitClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (receiveUntil(deadline)) {
    }
    return closed_;
  }

  const std::string& pending() const { return buffer_; }

 private:
  // The length of the first complete reply in the buffer, or 0.
  std::size_t replyEnd() const {
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = buffer_.find("\r\n", start);
      if (lf == std::string::npos) {
        return 0;
      }
      if (lf - start >= 3 && buffer_.size() > start + 3 && buffer_[start + 3] == ' ') {
        return lf + 2;
      }
      if (lf - start == 3) {
        return lf + 2;  // a code without text
      }
      start = lf + 2;
    }
  }

  // One receive before the deadline; false on time-out or close.
  bool receiveUntil(std::chrono::steady_clock::time_point deadline) {
    if (handle_ < 0 || closed_) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      return false;
    }
    pollfd entry{handle_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    char chunk[4096];
    const long n = ::recv(handle_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int handle_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

// Two ends of one loopback TCP connection: {client, server}.
inline std::pair<int, int> loopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {client, server};
}

}  // namespace vemo::test
