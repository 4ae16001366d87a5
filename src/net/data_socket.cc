// Data-connection socket calls: timed connect, buffer sizes.
#include "net/data_socket.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace vemo {
namespace {

constexpr int kConnectSliceMs = 100;
constexpr int kDataBufferBytes = 4 * 1024 * 1024;

// The cap the kernel puts on buffer sizes a socket asks for. A socket that sets its
// buffer loses the kernel's automatic growth (up to tcp_wmem/tcp_rmem, 4-6 MiB by
// default), so asking for a size above a small cap would make the buffer smaller.
long kernelBufferCap(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

net::Result<Socket> connectWithin(const SocketAddress& target, int timeoutMs,
                                  const std::function<bool()>& keepGoing) {
  net::Result<Socket> socket = Socket::openStream(target.family(), true);
  if (!socket.ok()) {
    return socket;
  }
  enlargeDataBuffers(*socket);  // before the handshake, which settles the window scale
  if (net::Status connected = socket->connectWithin(target, timeoutMs, kConnectSliceMs, keepGoing);
      !connected.ok()) {
    return connected;
  }
  return socket;
}

void enlargeDataBuffers(Socket& socket) {
  // The send buffer keeps the kernel's automatic size. A fixed large one lets a download
  // queue megabytes ahead of the client, and the rest of the sending then runs in the
  // client's receive path instead of on our thread; with the automatic size downloads
  // measured 30-45 % faster on loopback (bench/README.md).
  static const bool receiveCapAllows =
      kernelBufferCap("/proc/sys/net/core/rmem_max") >= kDataBufferBytes;
  if (receiveCapAllows) {
    socket.setReceiveBufferBytes(kDataBufferBytes);
  }
}

}  // namespace vemo
