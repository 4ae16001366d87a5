// Connections that a library accepted and owns (an HTTP server's, whose descriptors we
// never hold): found by the local port they were accepted on, known by their peer, and
// shut down (never closed: the owner closes its descriptor) once the peer is checked
// again, so a descriptor number taken over by a newer connection is left alone.
#pragma once

#include <cstdint>
#include <vector>

#include "net/socket_address.h"

namespace vemo::net {

struct ForeignConnection {
  int fd = -1;
  SocketAddress peer;  // with its port
};

// The connected sockets of this process whose local port is `port`.
std::vector<ForeignConnection> connectionsOnPort(std::uint16_t port);

// Whether `connection.fd` is still the connection to `connection.peer`.
bool stillConnected(const ForeignConnection& connection);

// Shuts the connection down both ways when its descriptor still is that connection; its
// owner's next read or write then ends. False when it is gone or another one.
bool shutDownConnection(const ForeignConnection& connection);

}  // namespace vemo::net
