// ListenSocket: bind, listen and accept with a time-out.
#include "ftp/listen_socket.h"

#include <cerrno>
#include <utility>

namespace vemo {
namespace {

// Room for a burst of connections: with a handful of slots the kernel drops handshakes and
// clients wait seconds for their retries.
constexpr int kBacklog = 128;

bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListenSocket::Result ListenSocket::listenOn(const SocketAddress& local, bool dualStack) {
  close();
  // Non-blocking: a connection that is gone again between the wake-up and the accept
  // must not hold the accepting thread.
  Socket socket = Socket::openStream(local.family(), true);
  if (!socket.valid()) {
    return kSocketFailed;
  }
  socket.setReuseAddress();
  // Said either way: the system's default (net.ipv6.bindv6only) differs between machines.
  if (local.family() == AF_INET6 && !socket.setIpv6Only(!(dualStack && local.isUnspecified()))) {
    return kSocketFailed;
  }
  if (!socket.bind(local)) {
    return kBindFailed;
  }
  if (!socket.listen(kBacklog)) {
    return kListenFailed;
  }
  socket_ = std::move(socket);
  return kListening;
}

Socket ListenSocket::acceptWithin(int seconds) {
  if (!socket_.waitReadable(seconds * 1000)) {
    return Socket();
  }
  return socket_.accept();
}

ListenSocket::Accepted ListenSocket::acceptFromAny(std::span<ListenSocket* const> listeners,
                                                   int seconds) {
  std::vector<const Socket*> sockets;
  for (const ListenSocket* listener : listeners) {
    sockets.push_back(&listener->socket_);
  }
  const std::vector<bool> ready = waitReadableAny(sockets, seconds * 1000);
  Accepted accepted;
  accepted.connections.resize(listeners.size());
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    if (ready[i]) {
      // An empty socket is made without a system call, so errno is still accept's.
      accepted.connections[i] = listeners[i]->socket_.accept();
      if (!accepted.connections[i].valid() && outOfResources(errno)) {
        accepted.starved = true;
      }
    }
  }
  return accepted;
}

void ListenSocket::shutdown() {
  socket_.shutdownBoth();
}

void ListenSocket::close() {
  socket_.close();
}

std::uint16_t ListenSocket::boundPort() const {
  const std::optional<SocketAddress> local = socket_.localAddress();
  return local ? local->port() : 0;
}

}  // namespace vemo
