// Socket: an owned descriptor and the calls on it.
#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <iterator>

#include "platform/socket_ops.h"

namespace vemo {

Socket Socket::openStream(int family, bool nonBlocking) {
  return Socket(FileDescriptor(sockets::createStream(family, nonBlocking)));
}

Socket Socket::openLocal() {
  return Socket(FileDescriptor(sockets::createLocalStream()));
}

bool Socket::bindLocal(const std::string& path, mode_t mode) {
  return valid() && sockets::bindLocal(descriptor(), path, mode) == 0;
}

int Socket::connectLocal(const std::string& path) {
  // An empty Socket answers EBADF rather than -1, which keeps the result in the errno form that
  // sockets::connectLocal uses.
  return valid() ? sockets::connectLocal(descriptor(), path) : EBADF;
}

bool Socket::bind(const SocketAddress& local) {
  return valid() && sockets::bindTo(descriptor(), local) == 0;
}

bool Socket::listen(int backlog) {
  return valid() && sockets::listenOn(descriptor(), backlog) == 0;
}

Socket Socket::accept() {
  if (!valid()) {
    return Socket();
  }
  return Socket(FileDescriptor(sockets::acceptOne(descriptor())));
}

bool Socket::connectWithin(const SocketAddress& remote, int timeoutMs, int sliceMs,
                           const std::function<bool()>& keepGoing) {
  if (!valid()) {
    return false;
  }
  // On a non-blocking socket connectTo usually answers EINPROGRESS, and it reports an interrupted
  // connect the same way.
  const int started = sockets::connectTo(descriptor(), remote);
  if (started != 0) {
    if (started != EINPROGRESS) {
      return false;
    }
    // The limit is counted in slices, not clock time. Each wait that ends without readiness adds
    // sliceMs, even one cut short by a signal (waitFor then answers 0). With timeoutMs 5000 and
    // sliceMs 200 there are at most 25 waits, and keepGoing is asked before each one.
    for (int waited = 0;; waited += sliceMs) {
      if (waited >= timeoutMs || !keepGoing()) {
        return false;
      }
      const int ready = sockets::waitFor(descriptor(), POLLOUT, sliceMs);
      if (ready < 0) {
        return false;
      }
      if (ready > 0) {
        break;
      }
    }
    // Writability also comes with an error or a hang-up, so SO_ERROR decides whether the connect
    // actually succeeded.
    if (sockets::pendingError(descriptor()) != 0) {
      return false;
    }
  }
  // This is also reached at once when connectTo answered 0. Either way the connected socket is
  // left blocking, and a failure to switch counts as a failed connect.
  return sockets::setNonBlocking(descriptor(), false) == 0;
}

void Socket::shutdownBoth() {
  if (valid()) {
    sockets::shutdownBoth(descriptor());
  }
}

ssize_t Socket::receive(void* buffer, std::size_t length) {
  if (!valid()) {
    errno = EBADF;
    return -1;
  }
  return sockets::receive(descriptor(), buffer, length);
}

bool Socket::sendAll(const void* data, std::size_t length) {
  if (!valid()) {
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  // A zero length returns true without a call. sendSome never raises SIGPIPE, so a gone peer ends
  // the loop with false. EAGAIN also gives false, with an unknown part of the data already sent.
  while (sent < length) {
    const ssize_t n = sockets::sendSome(descriptor(), bytes + sent, length - sent);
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

ssize_t Socket::sendFile(int fileDescriptor, off_t* offset, std::size_t count) {
  if (!valid()) {
    errno = EBADF;
    return -1;
  }
  // The sockets layer blocks SIGPIPE around the sendfile() call and retries EINTR, so a vanished
  // peer shows up as -1 with EPIPE.
  return sockets::sendFile(descriptor(), fileDescriptor, offset, count);
}

bool Socket::waitReadable(int milliseconds) const {
  if (!valid()) {
    return false;
  }
  const int events = sockets::waitFor(descriptor(), POLLIN, milliseconds);
  // waitFor gives -1 on an error and 0 on a timeout or signal, so events > 0 means it returned
  // revents. A hang-up or error counts as readable because a receive then returns at once.
  return events > 0 && (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Socket::waitWritable(int milliseconds) const {
  if (!valid()) {
    return false;
  }
  const int events = sockets::waitFor(descriptor(), POLLOUT, milliseconds);
  return events > 0 && (events & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool Socket::setNonBlocking(bool nonBlocking) {
  return valid() && sockets::setNonBlocking(descriptor(), nonBlocking) == 0;
}

bool Socket::setReuseAddress() {
  return valid() && sockets::setIntOption(descriptor(), SOL_SOCKET, SO_REUSEADDR, 1) == 0;
}

bool Socket::setIpv6Only(bool only) {
  return valid() &&
         sockets::setIntOption(descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, only ? 1 : 0) == 0;
}

bool Socket::setNoDelay() {
  return valid() && sockets::setIntOption(descriptor(), IPPROTO_TCP, TCP_NODELAY, 1) == 0;
}

bool Socket::setReceiveTimeout(int milliseconds) {
  return valid() && sockets::setReceiveTimeout(descriptor(), milliseconds) == 0;
}

bool Socket::setSendTimeout(int milliseconds) {
  return valid() && sockets::setSendTimeout(descriptor(), milliseconds) == 0;
}

bool Socket::setSendBufferBytes(int bytes) {
  return valid() && sockets::setIntOption(descriptor(), SOL_SOCKET, SO_SNDBUF, bytes) == 0;
}

bool Socket::setReceiveBufferBytes(int bytes) {
  return valid() && sockets::setIntOption(descriptor(), SOL_SOCKET, SO_RCVBUF, bytes) == 0;
}

std::optional<SocketAddress> Socket::localAddress() const {
  if (!valid()) {
    return std::nullopt;
  }
  return sockets::localAddressOf(descriptor());
}

std::optional<std::uint64_t> Socket::bytesMoved(bool received) const {
  if (!valid()) {
    return std::nullopt;
  }
  return sockets::tcpBytesMoved(descriptor(), received);
}

std::optional<uid_t> Socket::peerUser() const {
  if (!valid()) {
    return std::nullopt;
  }
  return sockets::peerUserOf(descriptor());
}

std::optional<SocketAddress> Socket::peerAddress() const {
  if (!valid()) {
    return std::nullopt;
  }
  return sockets::peerAddressOf(descriptor());
}

std::optional<SocketAddress> lookUpHost(const std::string& hostName, int family) {
  if (std::optional<SocketAddress> numeric = SocketAddress::parse(hostName)) {
    if (numeric->family() == family) {
      return numeric;
    }
    return std::nullopt;
  }
  return sockets::lookUpHost(hostName, family);
}

std::vector<bool> waitReadableAny(std::span<const Socket* const> sockets, int milliseconds) {
  std::vector<int> descriptors;
  std::vector<std::size_t> positions;
  // Empty Sockets are left out of the poll, and positions maps each polled descriptor back to its
  // index. For [a, empty, b] the descriptors are those of a and b and positions is [0, 2], so
  // found[1] sets ready[2].
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (sockets[i]->valid()) {
      descriptors.push_back(sockets[i]->descriptor());
      positions.push_back(i);
    }
  }
  std::vector<bool> ready(sockets.size(), false);
  if (descriptors.empty()) {
    return ready;
  }
  // The 16 here matches the limit that sockets::waitReadableAny checks. More valid sockets than
  // that, a timeout, a signal or an error all leave every entry false.
  bool found[16] = {};
  if (descriptors.size() > std::size(found) ||
      sockets::waitReadableAny(descriptors.data(), found, descriptors.size(), milliseconds) <= 0) {
    return ready;
  }
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ready[positions[i]] = found[i];
  }
  return ready;
}

bool kernelTlsAvailable() {
  return sockets::kernelTlsAvailable();
}

}  // namespace vemo
