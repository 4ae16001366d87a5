// Socket: one TCP or Unix-domain stream socket that owns its descriptor (closed when the Socket
// goes) and makes every call on it through the socket layer. Move-only; an empty Socket (no
// descriptor) answers every call with a failure.
//
// Calls from two threads at once are safe where the system allows them: a shutdown from
// one thread wakes another that waits, receives or sends on the same socket. Closing
// (or moving into) a Socket is not; the owner keeps that to one thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/socket_address.h"

namespace vemo {

class Socket {
 public:
  Socket() = default;
  // Takes ownership of a descriptor that is a socket.
  explicit Socket(FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

  // A new TCP socket for addresses of `family`; empty when the system refuses one.
  static Socket openStream(int family, bool nonBlocking = false);
  // A new Unix-domain stream socket (the admin channel); empty when refused.
  static Socket openLocal();

  bool valid() const { return descriptor_.valid(); }
  // The descriptor, for the socket calls below and for checks in tests; the Socket keeps
  // owning it, so nobody may hold on to the number.
  int descriptor() const { return descriptor_.get(); }
  void close() { descriptor_.close(); }

  bool bind(const SocketAddress& local);
  // Binds a Unix-domain socket to a path; the socket file gets `mode` from the start.
  bool bindLocal(const std::string& path, mode_t mode);
  // Connects a Unix-domain socket to a path; 0 or the errno of the failure.
  int connectLocal(const std::string& path);
  bool listen(int backlog);
  // An accepted connection, itself blocking; empty when none was waiting or on an error.
  Socket accept();
  // Connects a socket that openStream made non-blocking, waiting at most `timeoutMs`
  // and giving up as soon as `keepGoing` answers false (asked every `sliceMs`). When
  // connected the socket is made blocking; false on every failure.
  bool connectWithin(const SocketAddress& remote, int timeoutMs, int sliceMs,
                     const std::function<bool()>& keepGoing);

  // Ends both directions without closing, so that a thread blocked in a wait, receive
  // or send on this socket returns.
  void shutdownBoth();

  // One receive; its result (bytes, 0 at the end, -1 with errno).
  ssize_t receive(void* buffer, std::size_t length);
  // Sends all `length` bytes, retrying short sends; false on an error.
  bool sendAll(const void* data, std::size_t length);
  // One sendfile() from `fileDescriptor` at `*offset` (advanced); its result.
  ssize_t sendFile(int fileDescriptor, off_t* offset, std::size_t count);

  // Waits up to `milliseconds` (-1: no limit) for input, a hang-up or an error: true when
  // a receive or accept would not block.
  bool waitReadable(int milliseconds) const;
  // Waits up to `milliseconds` (-1: no limit) for room to send, a hang-up or an error:
  // true when a send would not block.
  bool waitWritable(int milliseconds) const;
  // Makes every receive and send return at once (EAGAIN) instead of waiting, or waiting
  // again.
  bool setNonBlocking(bool nonBlocking);

  bool setReuseAddress();
  // For an IPv6 socket: false lets it take IPv4 clients too (as IPv4-mapped addresses).
  bool setIpv6Only(bool only);
  bool setNoDelay();
  // Lets a receive wait at most `milliseconds` (> 0) before it fails with EAGAIN.
  bool setReceiveTimeout(int milliseconds);
  // Lets one send (or sendfile) call wait at most `milliseconds` (> 0) without moving a
  // byte before it fails with EAGAIN: a peer that stops reading cannot hold us for ever.
  bool setSendTimeout(int milliseconds);
  bool setSendBufferBytes(int bytes);
  bool setReceiveBufferBytes(int bytes);

  std::optional<SocketAddress> localAddress() const;
  std::optional<SocketAddress> peerAddress() const;
  // The bytes a TCP connection has moved so far, as the kernel counts them: those the
  // peer's program has read or made room for, or with `received` those that arrived
  // from the peer. Empty when unknown.
  std::optional<std::uint64_t> bytesMoved(bool received) const;
  // The user id of the peer process of a Unix-domain connection.
  std::optional<uid_t> peerUser() const;

 private:
  FileDescriptor descriptor_;
};

// The first address of `family` that the name service gives for `hostName` (a numeric
// address is taken as it is); empty when there is none.
std::optional<SocketAddress> lookUpHost(const std::string& hostName, int family);
// Waits up to `milliseconds` (-1: no limit) until any of `sockets` (at most 16; empty
// ones never) would accept or receive without blocking: for each, whether it would.
std::vector<bool> waitReadableAny(std::span<const Socket* const> sockets, int milliseconds);

// True when the kernel offers TLS on TCP sockets (its "tls" upper-layer protocol), the
// ground kernel TLS and sendfile() under TLS stand on.
bool kernelTlsAvailable();

}  // namespace vemo
