// Socket: an owned descriptor and the calls on it.
#include "net/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <iterator>

#include "net/socket_ops.h"

namespace vemo {
namespace {

// Every call on a Socket without a descriptor fails with EBADF; with no detail text, the message
// is the system's text for EBADF.
net::Status notOpen() {
  return net::Status::failure(EBADF);
}

// Passes the failure through unchanged, or moves the descriptor out of `made` (taken by value)
// into a Socket that owns it from then on.
net::Result<Socket> socketOf(net::Result<FileDescriptor> made) {
  if (!made.ok()) {
    return made.status();
  }
  return Socket(std::move(made).value());
}

// Success when a wait saw one of `wanted` (or a hang-up or error) among its events.
net::Status readyFor(const net::Result<short>& events, short wanted) {
  if (!events.ok()) {
    return events.status();
  }
  // A hang-up, error or invalid descriptor counts as ready, so the caller's next receive or send
  // reports it instead of waiting again. For example, waitReadable on a connection whose peer
  // closed sees POLLHUP, succeeds, and the following receive returns 0. Events that include none
  // of these are reported as EAGAIN, like a wait that ran out.
  if ((*events & (wanted | POLLHUP | POLLERR | POLLNVAL)) == 0) {
    return net::Status::failure(EAGAIN);
  }
  return {};
}

}  // namespace

net::Result<Socket> Socket::openStream(int family, bool nonBlocking) {
  return socketOf(sockets::createStream(family, nonBlocking));
}

net::Result<Socket> Socket::openLocal() {
  return socketOf(sockets::createLocalStream());
}

net::Status Socket::bindLocal(const std::string& path, mode_t mode) {
  return valid() ? sockets::bindLocal(descriptor(), path, mode) : notOpen();
}

net::Status Socket::connectLocal(const std::string& path) {
  return valid() ? sockets::connectLocal(descriptor(), path) : notOpen();
}

net::Status Socket::bind(const SocketAddress& local) {
  return valid() ? sockets::bindTo(descriptor(), local) : notOpen();
}

net::Status Socket::listen(int backlog) {
  return valid() ? sockets::listenOn(descriptor(), backlog) : notOpen();
}

net::Result<Socket> Socket::accept() {
  if (!valid()) {
    return notOpen();
  }
  return socketOf(sockets::acceptOne(descriptor()));
}

net::Status Socket::connectWithin(const SocketAddress& remote, int timeoutMs, int sliceMs,
                                  const std::function<bool()>& keepGoing) {
  if (!valid()) {
    return notOpen();
  }
  // A connect that finishes at once skips the wait. EINPROGRESS, which connectTo also reports for
  // an interrupted connect, starts the wait; any other error is returned as it is.
  const net::Status started = sockets::connectTo(descriptor(), remote);
  if (!started.ok()) {
    if (started.error() != EINPROGRESS) {
      return started;
    }
    // `waited` counts slices, not elapsed time. With timeoutMs 5000 and sliceMs 200 there are at
    // most 25 waits, and keepGoing is asked before each one. A slice cut short by EINTR still
    // counts as a whole slice.
    for (int waited = 0;; waited += sliceMs) {
      if (waited >= timeoutMs) {
        return net::Status::failure(ETIMEDOUT);
      }
      if (!keepGoing()) {
        return net::Status::failure(ECANCELED);
      }
      const net::Result<short> ready = sockets::waitFor(descriptor(), POLLOUT, sliceMs);
      if (ready.ok()) {
        break;
      }
      // Only a slice running out (EAGAIN) or a signal (EINTR) keeps waiting; any other poll
      // failure ends the connect with that failure.
      if (ready.error() != EAGAIN && ready.error() != EINTR) {
        return ready.status();
      }
    }
    // The socket becomes writable whether the connect succeeded or failed, so SO_ERROR decides
    // which it was, and its errno becomes the Status.
    if (const net::Status connected = sockets::pendingError(descriptor()); !connected.ok()) {
      return connected;
    }
  }
  // Reached on both paths, the immediate connect and the waited one, so every connected socket
  // leaves here blocking.
  return sockets::setNonBlocking(descriptor(), false);
}

void Socket::shutdownBoth() {
  if (valid()) {
    sockets::shutdownBoth(descriptor());
  }
}

net::Result<std::size_t> Socket::receive(void* buffer, std::size_t length) {
  if (!valid()) {
    return notOpen();
  }
  return sockets::receive(descriptor(), buffer, length);
}

net::Result<std::size_t> Socket::peek(void* buffer, std::size_t length, bool waitAll) {
  if (!valid()) {
    return notOpen();
  }
  return sockets::peek(descriptor(), buffer, length, waitAll);
}

net::Status Socket::sendAll(const void* data, std::size_t length) {
  if (!valid()) {
    return notOpen();
  }
  const char* bytes = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (sent < length) {
    // EINTR sends again from the same point. Any other failure, including EAGAIN from a send
    // timeout, is returned, and how many bytes already went out is not reported.
    const net::Result<std::size_t> n = sockets::sendSome(descriptor(), bytes + sent, length - sent);
    if (!n.ok()) {
      if (n.error() == EINTR) {
        continue;
      }
      return n.status();
    }
    sent += *n;
  }
  return {};
}

net::Result<std::size_t> Socket::sendFile(int fileDescriptor, std::uint64_t& offset,
                                          std::size_t count) {
  if (!valid()) {
    return notOpen();
  }
  // sendfile advances `position` by what it sent; it is kept in an off_t of its own so that the
  // caller's offset is written only on success.
  off_t position = static_cast<off_t>(offset);
  // Corked, the call goes out in full-sized segments and only its last one is short; a
  // 16 MiB file took about 8.5 ms on loopback without and 6.3 ms with (bench/README.md).
  // Uncorking sends that last segment at once.
  sockets::setIntOption(descriptor(), IPPROTO_TCP, TCP_CORK, 1);
  net::Result<std::size_t> sent = sockets::sendFile(descriptor(), fileDescriptor, &position, count);
  sockets::setIntOption(descriptor(), IPPROTO_TCP, TCP_CORK, 0);
  if (sent.ok()) {
    // A failed call leaves the caller's offset where it was.
    offset = static_cast<std::uint64_t>(position);
  }
  return sent;
}

net::Status Socket::waitReadable(int milliseconds) const {
  if (!valid()) {
    return notOpen();
  }
  return readyFor(sockets::waitFor(descriptor(), POLLIN, milliseconds), POLLIN);
}

net::Status Socket::waitWritable(int milliseconds) const {
  if (!valid()) {
    return notOpen();
  }
  return readyFor(sockets::waitFor(descriptor(), POLLOUT, milliseconds), POLLOUT);
}

net::Status Socket::setNonBlocking(bool nonBlocking) {
  return valid() ? sockets::setNonBlocking(descriptor(), nonBlocking) : notOpen();
}

net::Status Socket::setReuseAddress() {
  return valid() ? sockets::setIntOption(descriptor(), SOL_SOCKET, SO_REUSEADDR, 1) : notOpen();
}

net::Status Socket::setIpv6Only(bool only) {
  return valid() ? sockets::setIntOption(descriptor(), IPPROTO_IPV6, IPV6_V6ONLY, only ? 1 : 0)
                 : notOpen();
}

net::Status Socket::setNoDelay() {
  return valid() ? sockets::setIntOption(descriptor(), IPPROTO_TCP, TCP_NODELAY, 1) : notOpen();
}

net::Status Socket::setReceiveTimeout(int milliseconds) {
  return valid() ? sockets::setReceiveTimeout(descriptor(), milliseconds) : notOpen();
}

net::Status Socket::setSendTimeout(int milliseconds) {
  return valid() ? sockets::setSendTimeout(descriptor(), milliseconds) : notOpen();
}

net::Status Socket::setSendBufferBytes(int bytes) {
  return valid() ? sockets::setIntOption(descriptor(), SOL_SOCKET, SO_SNDBUF, bytes) : notOpen();
}

net::Status Socket::setReceiveBufferBytes(int bytes) {
  return valid() ? sockets::setIntOption(descriptor(), SOL_SOCKET, SO_RCVBUF, bytes) : notOpen();
}

net::Result<SocketAddress> Socket::localAddress() const {
  if (!valid()) {
    return notOpen();
  }
  return sockets::localAddressOf(descriptor());
}

net::Result<std::uint64_t> Socket::bytesMoved(bool received) const {
  if (!valid()) {
    return notOpen();
  }
  return sockets::tcpBytesMoved(descriptor(), received);
}

net::Result<uid_t> Socket::peerUser() const {
  if (!valid()) {
    return notOpen();
  }
  return sockets::peerUserOf(descriptor());
}

net::Result<SocketAddress> Socket::peerAddress() const {
  if (!valid()) {
    return notOpen();
  }
  return sockets::peerAddressOf(descriptor());
}

net::Result<SocketAddress> lookUpHost(const std::string& hostName, int family) {
  if (std::optional<SocketAddress> numeric = SocketAddress::parse(hostName)) {
    if (numeric->family() == family) {
      return *numeric;
    }
    return net::Status::failure(EAFNOSUPPORT);
  }
  return sockets::lookUpHost(hostName, family);
}

net::Result<std::vector<bool>> waitReadableAny(std::span<const Socket* const> sockets,
                                               int milliseconds) {
  // Empty Sockets are left out of the poll; `positions` maps each polled entry back to its index
  // in `sockets`. With {A, empty, B}, the poll sees {a, b} and positions is {0, 2}; an answer of
  // {false, true} becomes {false, false, true}.
  std::vector<int> descriptors;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (sockets[i]->valid()) {
      descriptors.push_back(sockets[i]->descriptor());
      positions.push_back(i);
    }
  }
  if (descriptors.empty()) {
    // With no descriptor to wait on, this fails at once instead of sleeping for the whole time.
    return net::Status::failure(EBADF);
  }
  const net::Result<std::vector<bool>> found = sockets::waitReadableAny(descriptors, milliseconds);
  if (!found.ok()) {
    return found.status();
  }
  std::vector<bool> ready(sockets.size(), false);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ready[positions[i]] = (*found)[i];
  }
  return ready;
}

bool kernelTlsAvailable() {
  return sockets::kernelTlsAvailable();
}

}  // namespace vemo
