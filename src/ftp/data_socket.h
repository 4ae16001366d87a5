// The socket calls of data connections that the two socket wrappers do not make:
// connecting out (active mode) with a time limit, larger buffers for bulk transfers,
// and sendfile() from a local file straight into a data socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vemo {

// Connects to `address` (dotted quad) and `port`. Gives up after `timeoutMs` or as soon
// as `keepGoing` answers false (asked about every 100 ms). The connected handle, or -1.
int connectWithin(const std::string& address, std::uint16_t port, int timeoutMs,
                  const std::function<bool()>& keepGoing);

// The peer address of a connected handle in dotted-quad text; empty when unknown.
std::string peerAddressOf(int socketHandle);
// Hangs up on a connection and closes its handle.
void hangUp(int socketHandle);

// Raises the send and receive buffers of a data socket for bulk transfers.
void enlargeDataBuffers(int socketHandle);

// Result of one sendfile call.
struct FileSendResult {
  long sent = 0;             // bytes sent (> 0), 0 at the end of the file, -1 on an error
  bool unsupported = false;  // the file cannot be sent this way: fall back to read + send
};

// Sends up to `count` bytes of `fileHandle` from `offset` (advanced by what was sent).
FileSendResult sendFileBytes(int socketHandle, int fileHandle, std::uint64_t& offset,
                             std::size_t count);

}  // namespace vemo
