// Other owners' connections, found through the process's descriptor table.
#include "net/foreign_connections.h"

#include "net/socket_ops.h"
#include "platform/file_util.h"

namespace vemo::net {
namespace {

// The port counts as well, so the same host connecting again from another port is a different
// peer.
bool samePeer(const SocketAddress& a, const SocketAddress& b) {
  return a.port() == b.port() && a.text() == b.text();
}

}  // namespace

std::vector<ForeignConnection> connectionsOnPort(std::uint16_t port) {
  std::vector<ForeignConnection> found;
  // Keeps sockets whose local port is `port` and that have a peer; a listener on that port has no
  // peer and is skipped.
  for (const int fd : openSocketDescriptors()) {
    const Result<SocketAddress> local = sockets::localAddressOf(fd);
    if (!local.ok() || local.value().port() != port) {
      continue;
    }
    const Result<SocketAddress> peer = sockets::peerAddressOf(fd);  // fails for a listener
    if (peer.ok()) {
      found.push_back({fd, peer.value()});
    }
  }
  return found;
}

bool stillConnected(const ForeignConnection& connection) {
  const Result<SocketAddress> peer = sockets::peerAddressOf(connection.fd);
  return peer.ok() && samePeer(peer.value(), connection.peer);
}

bool shutDownConnection(const ForeignConnection& connection) {
  // The peer is checked again just before the shutdown, so a descriptor number now used by another
  // connection is not touched; the descriptor itself is never closed here.
  return stillConnected(connection) && sockets::shutdownBoth(connection.fd).ok();
}

}  // namespace vemo::net
