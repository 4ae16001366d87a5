// What data connections do with their sockets beyond the two socket wrappers:
// connecting out (active mode) with a time limit, a larger receive buffer for uploads,
// sendfile() from a local file straight into a data socket, and splice() from a data
// socket straight into a local file.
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

// Result of one spliced receive.
struct SpliceReceiveResult {
  long received = 0;         // bytes taken from the socket (> 0), 0 when the peer has closed
                             // (or the socket was shut down), -1 on a receive error
  bool writeFailed = false;  // the file refused bytes (disk full …); they count as received
  bool unsupported = false;  // nothing was taken: receive with recv() and write() instead
};

// Moves an upload from its data socket into the local file through a kernel pipe, so
// that the bytes are copied once (into the page cache) and never pass through our
// memory. One per upload: it holds the pipe while it lives. The file is written at its
// current position, which it advances, so it may be mixed with plain write() calls.
class SocketToFileSplice {
 public:
  SocketToFileSplice();
  SocketToFileSplice(const SocketToFileSplice&) = delete;
  SocketToFileSplice& operator=(const SocketToFileSplice&) = delete;

  // False when no pipe could be made or splice() has turned out not to work here.
  bool usable() const { return usable_; }
  // Waits for bytes on `socket` (blocking, as recv would) and writes all that arrived,
  // up to the pipe's capacity, to `fileHandle`.
  SpliceReceiveResult receive(Socket& socket, int fileHandle);

 private:
  // Writes the `length` bytes held in the pipe to the file; false when the file refuses.
  bool drainInto(int fileHandle, std::size_t length);
  // The same through memory, for a file that cannot take spliced pages; the upload then
  // goes on with recv() and write().
  bool copyOut(int fileHandle, std::size_t length);

  FileDescriptor readEnd_;
  FileDescriptor writeEnd_;
  std::size_t capacity_ = 0;
  bool usable_ = false;
};

}  // namespace vemo
