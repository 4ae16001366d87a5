// The socket system calls of the whole module, each failure taken with its errno.
#include "net/socket_ops.h"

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
#include <optional>

#include "platform/pipe_signal.h"

namespace vemo::sockets {
namespace {

// Repeats the whole call while it returns a negative value with errno EINTR. It works for int and
// ssize_t results alike, and errno is left as the last attempt set it.
template <typename Call>
auto retryInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) {
    result = call();
  }
  return result;
}

net::Result<SocketAddress> nameOf(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  sockaddr* name = reinterpret_cast<sockaddr*>(&storage);
  // `length` goes in as the size of the storage and comes back as what the system wrote, and
  // fromSystem checks it against the family's size.
  const int result = peer ? ::getpeername(fd, name, &length) : ::getsockname(fd, name, &length);
  if (result != 0) {
    return net::Status::lastError();
  }
  std::optional<SocketAddress> address = SocketAddress::fromSystem(storage, length);
  if (!address) {
    // Reached, for example, for a Unix-domain socket, whose name is a path.
    return net::Status::failure(EAFNOSUPPORT);  // not an IPv4 or IPv6 address
  }
  return *address;
}

// A Unix-domain address for `path`; false when the path (with its NUL) does not fit.
bool localAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused, so that the zero-filled last byte still ends the path.
  // An empty path is refused too, and so is one with a NUL inside, which would end it early.
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

net::Status statusOf(int result) {
  return result == 0 ? net::Status() : net::Status::lastError();
}

net::Result<FileDescriptor> descriptorOf(int fd) {
  if (fd < 0) {
    return net::Status::lastError();
  }
  return FileDescriptor(fd);
}

}  // namespace

net::Result<FileDescriptor> createStream(int family, bool nonBlocking) {
  return descriptorOf(::socket(
      family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), IPPROTO_TCP));
}

net::Result<FileDescriptor> createLocalStream() {
  return descriptorOf(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

net::Status bindLocal(int fd, const std::string& path, mode_t mode) {
  sockaddr_un address;
  if (!localAddress(path, address)) {
    return net::Status::failure(ENAMETOOLONG);
  }
  // Linux gives the socket file the mode of the socket itself (less the umask).
  if (::fchmod(fd, mode) != 0) {
    return net::Status::lastError();
  }
  // Binding with the size of the whole structure works because the bytes after the path are zero.
  return statusOf(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

net::Status connectLocal(int fd, const std::string& path) {
  sockaddr_un address;
  if (!localAddress(path, address)) {
    return net::Status::failure(ENAMETOOLONG);
  }
  const int result = retryInterrupted(
      [&] { return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); });
  // A retried connect may find the first attempt done.
  if (result == 0 || errno == EISCONN) {
    return {};
  }
  return net::Status::lastError();
}

net::Result<uid_t> peerUserOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return net::Status::lastError();
  }
  // A shorter answer than the whole structure is treated as no credentials at all, not as a
  // partial uid.
  if (length != sizeof credentials) {
    return net::Status::failure(ENODATA);
  }
  return credentials.uid;
}

net::Result<std::uint64_t> tcpBytesMoved(int fd, bool received) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return net::Status::lastError();
  }
  // Older kernels fill less of the structure; what they leave out is unknown.
  const auto has = [length](std::size_t offset, std::size_t size) {
    // The kernel reports in `length` how much of tcp_info it filled. A field counts only if it
    // lies wholly within that, so on a kernel that fills less, the byte counts give ENODATA rather
    // than zeros.
    return static_cast<std::size_t>(length) >= offset + size;
  };
  if (received) {
    if (!has(offsetof(tcp_info, tcpi_bytes_received), sizeof info.tcpi_bytes_received)) {
      return net::Status::failure(ENODATA);
    }
    return std::uint64_t{info.tcpi_bytes_received};
  }
  if (!has(offsetof(tcp_info, tcpi_bytes_acked), sizeof info.tcpi_bytes_acked)) {
    return net::Status::failure(ENODATA);
  }
  // The right edge of the peer's window moves as its program reads; what was merely
  // acknowledged may still sit, unread, in a receive buffer of several megabytes.
  if (has(offsetof(tcp_info, tcpi_snd_wnd), sizeof info.tcpi_snd_wnd)) {
    // For example, 10000 bytes acknowledged with a window of 65536 gives 75536. When the kernel
    // gives no window, only the acknowledged count is returned.
    return std::uint64_t{info.tcpi_bytes_acked + info.tcpi_snd_wnd};
  }
  return std::uint64_t{info.tcpi_bytes_acked};
}

net::Status bindTo(int fd, const SocketAddress& local) {
  return statusOf(::bind(fd, local.data(), local.length()));
}

net::Status listenOn(int fd, int backlog) {
  return statusOf(::listen(fd, backlog));
}

net::Result<FileDescriptor> acceptOne(int fd) {
  return descriptorOf(
      retryInterrupted([fd] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }));
}

net::Status connectTo(int fd, const SocketAddress& remote) {
  if (::connect(fd, remote.data(), remote.length()) == 0) {
    return {};
  }
  // An interrupted connect goes on in the background; it is finished like one that
  // is in progress.
  return errno == EINTR ? net::Status::failure(EINPROGRESS) : net::Status::lastError();
}

net::Status pendingError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return net::Status::lastError();
  }
  // SO_ERROR carries the connect's own result: 0 for success, otherwise the errno the connect
  // ended with.
  return error == 0 ? net::Status() : net::Status::failure(error);
}

net::Status setNonBlocking(int fd, bool nonBlocking) {
  // The other file status flags are read and written back as they are; only O_NONBLOCK changes.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    return net::Status::lastError();
  }
  return statusOf(::fcntl(fd, F_SETFL, nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK));
}

net::Status shutdownBoth(int fd) {
  return statusOf(::shutdown(fd, SHUT_RDWR));
}

net::Result<std::size_t> receive(int fd, void* buffer, std::size_t length) {
  // EINTR is not retried here: it is returned to the caller like any other failure.
  const ssize_t n = ::recv(fd, buffer, length, 0);
  if (n < 0) {
    return net::Status::lastError();
  }
  return static_cast<std::size_t>(n);
}

net::Result<std::size_t> peek(int fd, void* buffer, std::size_t length, bool waitAll) {
  for (;;) {
    // Without waitAll, MSG_DONTWAIT makes the peek return at once, with EAGAIN when nothing is
    // waiting. With waitAll, MSG_WAITALL waits for all `length` bytes, bounded by the socket's
    // receive timeout. A signal restarts the peek.
    const ssize_t n = ::recv(fd, buffer, length, MSG_PEEK | (waitAll ? MSG_WAITALL : MSG_DONTWAIT));
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return net::Status::lastError();
    }
  }
}

net::Result<std::size_t> sendSome(int fd, const void* data, std::size_t length) {
  // MSG_NOSIGNAL turns a send to a peer that has gone into EPIPE instead of a SIGPIPE.
  const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
  if (n < 0) {
    return net::Status::lastError();
  }
  return static_cast<std::size_t>(n);
}

net::Status setIntOption(int fd, int level, int name, int value) {
  return statusOf(::setsockopt(fd, level, name, &value, sizeof value));
}

net::Status setReceiveTimeout(int fd, int milliseconds) {
  // The milliseconds are split into seconds and microseconds: 2500 gives {2, 500000}, and 0 gives
  // {0, 0}, which SO_RCVTIMEO takes as no limit.
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return statusOf(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit));
}

net::Status setSendTimeout(int fd, int milliseconds) {
  const timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
  return statusOf(::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit));
}

net::Result<SocketAddress> localAddressOf(int fd) {
  return nameOf(fd, false);
}

net::Result<SocketAddress> peerAddressOf(int fd) {
  return nameOf(fd, true);
}

net::Result<SocketAddress> lookUpHost(const std::string& hostName, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty name is refused before getaddrinfo is called. Every resolver failure becomes
  // EHOSTUNREACH, so its own cause is not kept. `found` is freed only when getaddrinfo succeeded.
  if (hostName.empty() || ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) {
    return net::Status::failure(EHOSTUNREACH);
  }
  std::optional<SocketAddress> address;
  for (const addrinfo* entry = found; entry != nullptr && !address; entry = entry->ai_next) {
    // Entries of another family, and any too large for the storage, are skipped. The loop ends at
    // the first entry that fromSystem accepts.
    if (entry->ai_family != family || entry->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
    address = SocketAddress::fromSystem(storage, entry->ai_addrlen);
  }
  ::freeaddrinfo(found);
  if (!address) {
    return net::Status::failure(EHOSTUNREACH);
  }
  return *address;
}

net::Result<short> waitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  // A negative time means no limit. EINTR is not retried; a poll that ends with nothing ready
  // reports EAGAIN, which Status::timedOut recognises.
  const int ready = ::poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
  if (ready < 0) {
    return net::Status::lastError();
  }
  if (ready == 0) {
    return net::Status::failure(EAGAIN);
  }
  return entry.revents;
}

net::Result<std::vector<bool>> waitReadableAny(const std::vector<int>& fds, int milliseconds) {
  // The pollfd entries live in a fixed array on the stack, so more than 16 descriptors fail with
  // EINVAL before any wait.
  constexpr std::size_t kMaxSockets = 16;
  if (fds.size() > kMaxSockets) {
    return net::Status::failure(EINVAL);
  }
  pollfd entries[kMaxSockets] = {};
  for (std::size_t i = 0; i < fds.size(); ++i) {
    entries[i] = pollfd{fds[i], POLLIN, 0};
  }
  const int found = ::poll(entries, fds.size(), milliseconds < 0 ? -1 : milliseconds);
  if (found < 0) {
    return net::Status::lastError();
  }
  if (found == 0) {
    return net::Status::failure(EAGAIN);
  }
  std::vector<bool> ready(fds.size(), false);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // A hang-up, an error or an invalid descriptor counts as readable, so the next receive or
    // accept on that socket reports it.
    ready[i] = (entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return ready;
}

net::Result<std::size_t> sendFile(int fd, int fileFd, off_t* offset, std::size_t count) {
  // sendfile() has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which
  // ends the process.
  const PipeSignalGuard quiet;
  // The guard above stays in place until the function returns, covering every retry. sendfile
  // advances `*offset` by the bytes it sent.
  const ssize_t n = retryInterrupted([&] { return ::sendfile(fd, fileFd, offset, count); });
  if (n < 0) {
    return net::Status::lastError();
  }
  return static_cast<std::size_t>(n);
}

bool kernelTlsAvailable() {
  // The probe runs once, on the first call; later calls return the kept answer. errno is saved
  // before close, which could change it.
  static const bool available = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      return false;
    }
    constexpr char kUpperLayer[] = "tls";
    // The length leaves out the NUL, so the kernel is given just the name "tls".
    const int result = ::setsockopt(fd, IPPROTO_TCP, TCP_ULP, kUpperLayer, sizeof kUpperLayer - 1);
    const int error = errno;
    ::close(fd);
    // Only ENOENT, the kernel not knowing the layer, counts as absent. Success or any other error
    // counts as the layer being there.
    return result == 0 || error != ENOENT;
  }();
  return available;
}

}  // namespace vemo::sockets
