// What data connections do with their sockets beyond the two socket wrappers:
// connecting out (active mode) with a time limit, and a larger receive buffer for
// uploads.
#pragma once

#include <functional>

#include "net/result.h"
#include "net/socket.h"
#include "net/socket_address.h"

namespace vemo {

// Connects to `target` with enlarged buffers. Gives up after `timeoutMs` (ETIMEDOUT) or
// as soon as `keepGoing` answers false (ECANCELED; asked about every 100 ms).
net::Result<Socket> connectWithin(const SocketAddress& target, int timeoutMs,
                                  const std::function<bool()>& keepGoing);

// Raises the receive buffer of a data socket for bulk uploads.
void enlargeDataBuffers(Socket& socket);

}  // namespace vemo
