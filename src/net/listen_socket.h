// ListenSocket: the listening TCP socket of the server (and of passive data connections).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/result.h"
#include "net/socket.h"
#include "net/socket_address.h"

namespace vemo {

class ListenSocket {
 public:
  ListenSocket() = default;
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  // Closes any open socket, then listens on `local` (a wildcard address listens on every
  // local address of its family; port 0 picks a free port). An IPv6 socket takes IPv6
  // clients only, unless `dualStack` is set and `local` is the wildcard "::": then it
  // takes every IPv4 client as well. A failure carries the errno of the step that failed
  // (making the socket, binding it, listening).
  net::Status listenOn(const SocketAddress& local, bool dualStack = false);
  // An accepted connection; EAGAIN after `seconds` without one, another error when
  // closed, shut down or when the accept failed.
  net::Result<Socket> acceptWithin(int seconds);
  // What one round of acceptFromAny took in.
  struct Accepted {
    // For each listener, the accepted connection or an empty socket.
    std::vector<Socket> connections;
    // A connection was waiting, but the process or the system had no descriptor (or
    // memory) left to take it: it stays queued, and the listener stays readable.
    bool starved = false;
  };
  // Waits up to `seconds` for connections on any of `listeners` (closed ones are left
  // out) and accepts one from each that has one.
  static Accepted acceptFromAny(std::span<ListenSocket* const> listeners, int seconds);
  // Wakes a thread waiting in acceptWithin; the socket accepts nothing afterwards.
  void shutdown();
  void close();
  bool isClosed() const { return !socket_.valid(); }
  // The port actually bound; 0 when closed.
  std::uint16_t boundPort() const;

 private:
  Socket socket_;
};

}  // namespace vemo
