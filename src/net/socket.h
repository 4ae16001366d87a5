// Socket: one TCP or Unix-domain stream socket that owns its descriptor (closed when the Socket
// goes) and makes every call on it through the socket layer. Move-only; an empty Socket (no
// descriptor) answers every call with a failure (EBADF). Every failure is a net::Status
// with the errno of the call that failed.
//
// Calls from two threads at once are safe where the system allows them: a shutdown from
// one thread wakes another that waits, receives or sends on the same socket. Closing
// (or moving into) a Socket is not; the owner keeps that to one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/result.h"
#include "net/socket_address.h"
#include "platform/file_descriptor.h"

namespace vemo {

class Socket {
 public:
  Socket() = default;
  // Takes ownership of a descriptor that is a socket.
  explicit Socket(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  // A new TCP socket for addresses of `family`.
  static net::Result<Socket> openStream(int family, bool nonBlocking = false);
  // A new Unix-domain stream socket (the admin channel).
  static net::Result<Socket> openLocal();

  bool valid() const { return descriptor_.valid(); }
  // The descriptor, for the socket calls below and for checks in tests; the Socket keeps
  // owning it, so nobody may hold on to the number.
  int descriptor() const { return descriptor_.get(); }
  void close() { descriptor_.close(); }

  net::Status bind(const SocketAddress& local);
  // Binds a Unix-domain socket to a path; the socket file gets `mode` from the start.
  net::Status bindLocal(const std::string& path, mode_t mode);
  // Connects a Unix-domain socket to a path.
  net::Status connectLocal(const std::string& path);
  net::Status listen(int backlog);
  // An accepted connection, itself blocking (EAGAIN when none was waiting).
  net::Result<Socket> accept();
  // Connects a socket that openStream made non-blocking, waiting at most `timeoutMs`
  // (then ETIMEDOUT) and giving up as soon as `keepGoing` answers false (ECANCELED; asked
  // every `sliceMs`). When connected the socket is made blocking.
  net::Status connectWithin(const SocketAddress& remote, int timeoutMs, int sliceMs,
                            const std::function<bool()>& keepGoing);

  // Ends both directions without closing, so that a thread blocked in a wait, receive
  // or send on this socket returns.
  void shutdownBoth();

  // One receive: the count, 0 at the end of the stream.
  net::Result<std::size_t> receive(void* buffer, std::size_t length);
  // Copies waiting bytes without taking them off the connection (see sockets::peek).
  net::Result<std::size_t> peek(void* buffer, std::size_t length, bool waitAll);
  // Sends all `length` bytes, retrying short sends.
  net::Status sendAll(const void* data, std::size_t length);
  // One sendfile() of up to `count` bytes from `fileDescriptor` at `offset` (advanced by
  // what was sent): the count, 0 at the end of the file.
  net::Result<std::size_t> sendFile(int fileDescriptor, std::uint64_t& offset, std::size_t count);

  // Waits up to `milliseconds` (-1: no limit) for input, a hang-up or an error: success
  // when a receive or accept would not block, EAGAIN when the time ran out.
  net::Status waitReadable(int milliseconds) const;
  // Waits up to `milliseconds` (-1: no limit) for room to send, a hang-up or an error:
  // success when a send would not block, EAGAIN when the time ran out.
  net::Status waitWritable(int milliseconds) const;
  // Makes every receive and send return at once (EAGAIN) instead of waiting, or waiting
  // again.
  net::Status setNonBlocking(bool nonBlocking);

  net::Status setReuseAddress();
  // For an IPv6 socket: false lets it take IPv4 clients too (as IPv4-mapped addresses).
  net::Status setIpv6Only(bool only);
  net::Status setNoDelay();
  // Lets a receive wait at most `milliseconds` (> 0) before it fails with EAGAIN; 0
  // lets it wait without a limit again.
  net::Status setReceiveTimeout(int milliseconds);
  // Lets one send (or sendfile) call wait at most `milliseconds` (> 0) without moving a
  // byte before it fails with EAGAIN: a peer that stops reading cannot hold us for ever.
  net::Status setSendTimeout(int milliseconds);
  net::Status setSendBufferBytes(int bytes);
  net::Status setReceiveBufferBytes(int bytes);

  net::Result<SocketAddress> localAddress() const;
  net::Result<SocketAddress> peerAddress() const;
  // The bytes a TCP connection has moved so far, as the kernel counts them: those the
  // peer's program has read or made room for, or with `received` those that arrived
  // from the peer. ENODATA when the kernel does not say.
  net::Result<std::uint64_t> bytesMoved(bool received) const;
  // The user id of the peer process of a Unix-domain connection.
  net::Result<uid_t> peerUser() const;

 private:
  FileDescriptor descriptor_;
};

// The first address of `family` that the name service gives for `hostName` (a numeric
// address is taken as it is); EHOSTUNREACH when there is none.
net::Result<SocketAddress> lookUpHost(const std::string& hostName, int family);
// Waits up to `milliseconds` (-1: no limit) until any of `sockets` (at most 16; empty
// ones never) would accept or receive without blocking: for each, whether it would
// (EAGAIN when none would in time).
net::Result<std::vector<bool>> waitReadableAny(std::span<const Socket* const> sockets,
                                               int milliseconds);

// True when the kernel offers TLS on TCP sockets (its "tls" upper-layer protocol), the
// ground kernel TLS and sendfile() under TLS stand on.
bool kernelTlsAvailable();

}  // namespace vemo
