// Socket helpers for the benchmark programs.
#include "bench_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vemo::bench {

namespace {

// 256 KiB, the size of the one buffer each drainSocket call allocates and passes to every recv.
constexpr std::size_t kDrainBuffer = 256 * 1024;

// Only numeric dotted IPv4 text is accepted, because inet_pton returns 1 only for a valid address;
// a host name such as "localhost" throws. The port is stored in network byte order.
sockaddr_in ipv4Address(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw BenchError("not an IPv4 address: " + host);
  }
  return address;
}

}  // namespace

// Ownership moves: reset closes the descriptor this object held before adopting the other's, and
// release leaves `other` at -1 so its destructor closes nothing.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

// Gives up ownership without closing; the caller must close the returned descriptor.
int Fd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes only a held descriptor (fd_ >= 0); the default -1 leaves the object empty.
void Fd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

// errno is read when this runs, so it must be called before any other call can overwrite it.
std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Fd startConnect(const std::string& host, std::uint16_t port) {
  const sockaddr_in address = ipv4Address(host, port);
  // Non-blocking, so connect returns at once instead of waiting for the handshake; close-on-exec
  // keeps the socket out of child processes.
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    throw BenchError(errnoText("socket"));
  }
  // EINPROGRESS is the usual answer of a non-blocking connect and means "pending"; a 0 return
  // means it finished at once; anything else throws here.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    throw BenchError(errnoText("connect to " + host + ":" + std::to_string(port)));
  }
  return fd;
}

// Once the socket turns writable, SO_ERROR holds the outcome of the pending connect; if getsockopt
// itself fails, its own errno is returned instead.
int connectResult(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

Fd connectTcp(const std::string& host, std::uint16_t port, int timeoutMs) {
  Fd fd = startConnect(host, port);
  pollfd waiting{fd.get(), POLLOUT, 0};
  // Writability marks the end of the connect, successful or not; 0 means timeoutMs passed first.
  const int ready = ::poll(&waiting, 1, timeoutMs);
  if (ready == 0) {
    throw BenchError("connect to " + host + ":" + std::to_string(port) + ": timed out");
  }
  if (ready < 0) {
    throw BenchError(errnoText("poll"));
  }
  const int error = connectResult(fd.get());
  if (error != 0) {
    throw BenchError("connect to " + host + ":" + std::to_string(port) + ": " +
                     std::strerror(error));
  }
  // Clears O_NONBLOCK so that later send and recv block, as sendAll and drainSocket expect.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Fd listenLoopback(std::uint16_t* port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    throw BenchError(errnoText("socket"));
  }
  // Port 0 lets the kernel choose a free port; getsockname reads it back into *port. Backlog 16.
  sockaddr_in address = ipv4Address("127.0.0.1", 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    throw BenchError(errnoText("listen"));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE. A
    // partial send advances `data` and loops for the rest.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw BenchError(errnoText("send"));
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

std::uint64_t drainSocket(int fd, const DrainOptions& options) {
  std::vector<char> buffer(kDrainBuffer);
  std::uint64_t total = 0;
  // The stop flag is checked only between reads; a recv already blocked returns only when data
  // comes or the stopping thread shuts the socket down.
  while (options.stop == nullptr || !*options.stop) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // An error after stop is set is taken as the stopping thread's shutdown and ends the read
      // without throwing.
      if (options.stop != nullptr && *options.stop) {
        break;
      }
      throw BenchError(errnoText("recv on the data connection"));
    }
    total += static_cast<std::uint64_t>(got);
    if (options.counter != nullptr) {
      // Relaxed ordering: the counter is only a progress figure, not a signal other data depends
      // on.
      options.counter->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    }
  }
  return total;
}

void raiseFileLimit() {
  rlimit limit{};
  // The soft limit is raised only when it is below the hard limit; any failure is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::string peerAddress(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw BenchError(errnoText("getpeername"));
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

}  // namespace vemo::bench
