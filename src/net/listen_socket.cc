// ListenSocket: bind, listen and accept with a time-out.
#include "net/listen_socket.h"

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

net::Status ListenSocket::listenOn(const SocketAddress& local, bool dualStack) {
  close();
  // Non-blocking: a connection that is gone again between the wake-up and the accept
  // must not hold the accepting thread.
  net::Result<Socket> opened = Socket::openStream(local.family(), true);
  if (!opened.ok()) {
    return opened.status();
  }
  Socket& socket = *opened;
  socket.setReuseAddress();
  // Said either way: the system's default (net.ipv6.bindv6only) differs between machines.
  if (local.family() == AF_INET6) {
    if (net::Status only = socket.setIpv6Only(!(dualStack && local.isUnspecified())); !only.ok()) {
      return only;
    }
  }
  if (net::Status bound = socket.bind(local); !bound.ok()) {
    return bound;
  }
  if (net::Status listening = socket.listen(kBacklog); !listening.ok()) {
    return listening;
  }
  socket_ = std::move(socket);
  return {};
}

net::Result<Socket> ListenSocket::acceptWithin(int seconds) {
  if (net::Status ready = socket_.waitReadable(seconds * 1000); !ready.ok()) {
    return ready;
  }
  return socket_.accept();
}

ListenSocket::Accepted ListenSocket::acceptFromAny(std::span<ListenSocket* const> listeners,
                                                   int seconds) {
  std::vector<const Socket*> sockets;
  for (const ListenSocket* listener : listeners) {
    sockets.push_back(&listener->socket_);
  }
  const net::Result<std::vector<bool>> ready = waitReadableAny(sockets, seconds * 1000);
  Accepted accepted;
  accepted.connections.resize(listeners.size());
  for (std::size_t i = 0; ready.ok() && i < listeners.size(); ++i) {
    if ((*ready)[i]) {
      net::Result<Socket> connection = listeners[i]->socket_.accept();
      if (connection.ok()) {
        accepted.connections[i] = std::move(connection).value();
      } else if (outOfResources(connection.error())) {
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
  const net::Result<SocketAddress> local = socket_.localAddress();
  return local.ok() ? local->port() : 0;
}

}  // namespace vemo
