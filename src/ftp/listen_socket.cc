// ListenSocket: bind, listen and accept with a time-out.
#include "ftp/listen_socket.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemo {
namespace {

// Room for a burst of connections: with a handful of slots the kernel drops handshakes and
// clients wait seconds for their retries.
constexpr int kBacklog = 128;

}  // namespace

ListenSocket::Result ListenSocket::listenOn(std::int32_t port) {
  close();
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    return kSocketFailed;
  }
  const int on = 1;
  ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
  if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(handle);
    return kBindFailed;
  }
  if (::listen(handle, kBacklog) != 0) {
    ::close(handle);
    return kListenFailed;
  }
  handle_ = handle;
  return kListening;
}

int ListenSocket::acceptWithin(int seconds) {
  if (handle_ == kInvalidHandle) {
    return kInvalidHandle;
  }
  pollfd entry{handle_, POLLIN, 0};
  if (::poll(&entry, 1, seconds * 1000) <= 0 || (entry.revents & POLLIN) == 0) {
    return kInvalidHandle;
  }
  const int accepted = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  return accepted < 0 ? kInvalidHandle : accepted;
}

void ListenSocket::shutdown() {
  if (handle_ != kInvalidHandle) {
    ::shutdown(handle_, SHUT_RDWR);
  }
}

void ListenSocket::close() {
  if (handle_ != kInvalidHandle) {
    ::close(handle_);
    handle_ = kInvalidHandle;
  }
}

std::uint16_t ListenSocket::boundPort() const {
  if (handle_ == kInvalidHandle) {
    return 0;
  }
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

}  // namespace vemo
