// The socket system calls of the whole module.
#include "platform/socket_ops.h"

// The kernel's header: its tcp_info has the byte counts that glibc's copy lacks.
#include <linux/tcp.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/pipe_signal.h"

namespace vemo::sockets {
namespace {

// Repeats the call while it fails with EINTR and returns the last result. It works for any call
// that reports failure as a negative int or ssize_t.
template <typename Call>
auto retryInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) {
    result = call();
  }
  return result;
}

std::optional<SocketAddress> nameOf(int fd, bool peer) {
  // sockaddr_storage is large enough for any family, and the length the kernel writes back tells
  // fromSystem how much of it is the address.
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  sockaddr* name = reinterpret_cast<sockaddr*>(&storage);
  const int result = peer ? ::getpeername(fd, name, &length) : ::getsockname(fd, name, &length);
  if (result != 0) {
    return std::nullopt;
  }
  return SocketAddress::fromSystem(storage, length);
}

// A Unix-domain address for `path`; false when the path (with its NUL) does not fit.
bool localAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The zeroed address already holds the terminating NUL, which is why the size must be strictly
  // below sun_path's size. An embedded NUL would cut the path short, and an empty path names no
  // file; all three cases report ENAMETOOLONG.
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

}  // namespace

int createStream(int family, bool nonBlocking) {
  // SOCK_CLOEXEC keeps the descriptor out of programs started with exec, such as the xdg-open
  // child of shellOpen.
  return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0),
                  IPPROTO_TCP);
}

int createLocalStream() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int bindLocal(int fd, const std::string& path, mode_t mode) {
  sockaddr_un address;
  if (!localAddress(path, address)) {
    return -1;
  }
  // Linux gives the socket file the mode of the socket itself (less the umask).
  if (::fchmod(fd, mode) != 0) {
    return -1;
  }
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int connectLocal(int fd, const std::string& path) {
  sockaddr_un address;
  if (!localAddress(path, address)) {
    return ENAMETOOLONG;
  }
  const int result = retryInterrupted(
      [&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  // A retried connect may find the first attempt done.
  return result == 0 || errno == EISCONN ? 0 : errno;
}

std::optional<uid_t> peerUserOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // A shorter answer than the whole ucred would leave the uid unfilled, so it counts as unknown.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

std::optional<std::uint64_t> tcpBytesMoved(int fd, bool received) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return std::nullopt;
  }
  // Older kernels fill less of the structure; what they leave out is unknown.
  const auto has = [length](std::size_t offset, std::size_t size) {
    return static_cast<std::size_t>(length) >= offset + size;
  };
  if (received) {
    if (!has(offsetof(tcp_info, tcpi_bytes_received), sizeof info.tcpi_bytes_received)) {
      return std::nullopt;
    }
    return info.tcpi_bytes_received;
  }
  if (!has(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked)) {
    return std::nullopt;
  }
  // The right edge of the peer's window moves as its program reads; what was merely
  // acknowledged may still sit, unread, in a receive buffer of several megabytes.
  if (has(offsetof(tcp_info, tcpi_snd_wnd), sizeof info.tcpi_snd_wnd)) {
    // For example, 1,000,000 bytes acknowledged and a 65,536-byte window give 1,065,536.
    return info.tcpi_bytes_acked + info.tcpi_snd_wnd;
  }
  return info.tcpi_bytes_acked;
}

int bindTo(int fd, const SocketAddress& local) {
  return ::bind(fd, local.data(), local.length());
}

int listenOn(int fd, int backlog) {
  return ::listen(fd, backlog);
}

int acceptOne(int fd) {
  // No SOCK_NONBLOCK is passed, so the accepted socket is blocking even when the listener is not;
  // an interrupted accept is retried.
  return retryInterrupted([fd] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
}

int connectTo(int fd, const SocketAddress& remote) {
  // An interrupted connect goes on in the background; it is finished like one that
  // is in progress.
  if (::connect(fd, remote.data(), remote.length()) == 0) {
    return 0;
  }
  return errno == EINTR ? EINPROGRESS : errno;
}

int pendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return errno;
  }
  return error;
}

int setNonBlocking(int fd, bool nonBlocking) {
  // The flags are read, one bit is changed and the result is written back, so the other status
  // flags are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    return -1;
  }
  return ::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int shutdownBoth(int fd) {
  return ::shutdown(fd, SHUT_RDWR);
}

ssize_t receive(int fd, void* buffer, std::size_t length) {
  return ::recv(fd, buffer, length, 0);
}

ssize_t sendSome(int fd, const void* data, std::size_t length) {
  return ::send(fd, data, length, MSG_NOSIGNAL);
}

int setIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value);
}

int setReceiveTimeout(int fd, int milliseconds) {
  // Milliseconds are split into seconds and microseconds: 2500 gives {2, 500000}. A zero would
  // give a zero timeval, which the system takes as no limit.
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

int setSendTimeout(int fd, int milliseconds) {
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::optional<SocketAddress> localAddressOf(int fd) {
  return nameOf(fd, false);
}

std::optional<SocketAddress> peerAddressOf(int fd) {
  return nameOf(fd, true);
}

std::optional<SocketAddress> lookUpHost(const std::string& hostName, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty name gives nothing without asking the resolver, and freeaddrinfo is reached only
  // after a successful look-up.
  if (hostName.empty() || ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) {
    return std::nullopt;
  }
  std::optional<SocketAddress> address;
  // The loop stops at the first usable entry. Entries of another family, or too long to copy into
  // sockaddr_storage, are passed over.
  for (const addrinfo* entry = found; entry != nullptr && !address; entry = entry->ai_next) {
    if (entry->ai_family != family || entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    address = SocketAddress::fromSystem(storage, entry->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return address;
}

int waitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
  if (ready < 0) {
    // A signal is reported as 0, like a timeout, so callers simply wait again.
    return errno == EINTR ? 0 : -1;
  }
  // The events returned may include POLLHUP, POLLERR or POLLNVAL, which poll reports without being
  // asked for them.
  return ready == 0 ? 0 : entry.revents;
}

int waitReadableAny(const int* fds, bool* ready, std::size_t count, int milliseconds) {
  constexpr std::size_t kMaxSockets = 16;
  if (count > kMaxSockets) {
    errno = EINVAL;
    return -1;
  }
  pollfd entries[kMaxSockets] = {};
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = pollfd{fds[i], POLLIN, 0};
    // ready is cleared first, so a timeout or signal leaves every entry false.
    ready[i] = false;
  }
  const int found = ::poll(entries, count, milliseconds < 0 ? -1 : milliseconds);
  if (found <= 0) {
    // The result is 0 for a timeout or signal, and -1 only for another error.
    return found < 0 && errno != EINTR ? -1 : 0;
  }
  for (std::size_t i = 0; i < count; ++i) {
    ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return found;
}

ssize_t sendFile(int fd, int fileFd, off_t* offset, std::size_t count) {
  // sendfile() has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which
  // ends the process.
  const PipeSignalGuard quiet;
  // The guard lives across all retries and is destroyed after the return value is computed. Its
  // destructor keeps errno, so the caller still sees EPIPE.
  return retryInterrupted([&] { return ::sendfile(fd, fileFd, offset, count); });
}

bool kernelTlsAvailable() {
  // The answer is worked out once, on the first call, by a function-local static, and then given
  // from memory.
  static const bool available = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      return false;
    }
    constexpr char kUpperLayer[] = "tls";
    const int result = ::setsockopt(fd, IPPROTO_TCP, TCP_ULP, kUpperLayer, sizeof kUpperLayer - 1);
    // errno is saved before close, which may change it.
    const int error = errno;
    ::close(fd);
    // Success, or any error other than ENOENT (such as the one for an unconnected socket), means
    // the kernel knows tls.
    return result == 0 || error != ENOENT;
  }();
  return available;
}

}  // namespace vemo::sockets
