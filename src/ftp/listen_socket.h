// ListenSocket: the listening TCP socket of the server (and of passive data connections).
#pragma once

#include <cstdint>

namespace vemo {

class ListenSocket {
 public:
  static constexpr int kInvalidHandle = -1;

  // Results of listenOn.
  enum Result : int {
    kListening = 0,
    kSocketFailed = 2,
    kBindFailed = 3,
    kListenFailed = 4,
  };

  ListenSocket() = default;
  ~ListenSocket() { close(); }
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;

  // Closes any open socket, then listens on all local IPv4 addresses at the low 16 bits
  // of `port` (0 picks a free port) with a backlog of 5.
  Result listenOn(std::int32_t port);
  // An accepted connection, or kInvalidHandle after `seconds` without one (or when
  // closed, shut down or on an error).
  int acceptWithin(int seconds);
  // Wakes a thread waiting in acceptWithin; the socket accepts nothing afterwards.
  void shutdown();
  void close();
  bool isClosed() const { return handle_ == kInvalidHandle; }
  // The port actually bound; 0 when closed.
  std::uint16_t boundPort() const;

 private:
  int handle_ = kInvalidHandle;
};

}  // namespace vemo
