// What data connections do with their sockets beyond the two socket wrappers:
// connecting out (active mode) with a time limit, a larger receive buffer for uploads,
// and sendfile() from a local file straight into a data socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/file_descriptor.h"
#include "platform/socket.h"
#include "platform/socket_address.h"

namespace vemo {

// Connects to `target` with enlarged buffers. Gives up after `timeoutMs` or as soon as
// `keepGoing` answers false (asked about every 100 ms). The connected socket, or an
// empty one.
Socket connectWithin(const SocketAddress& target, int timeoutMs,
                     const std::function<bool()>& keepGoing);

// Raises the receive buffer of a data socket for bulk uploads.
void enlargeDataBuffers(Socket& socket);

// Result of one sendfile call.
struct FileSendResult {
  long sent = 0;             // bytes sent (> 0), 0 at the end of the file, -1 on an error
  bool unsupported = false;  // the file cannot be sent this way: fall back to read + send
};

// Sends up to `count` bytes of `fileHandle` from `offset` (advanced by what was sent).
FileSendResult sendFileBytes(Socket& socket, int fileHandle, std::uint64_t& offset,
                             std::size_t count);

}  // namespace vemo
