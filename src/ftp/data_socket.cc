// Data-connection socket calls: timed connect, buffer sizes, sendfile, splice.
#include "ftp/data_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr int kConnectSliceMs = 100;
constexpr int kDataBufferBytes = 4 * 1024 * 1024;
// The pipe of a spliced upload: one splice moves at most this much. The kernel may
// allow less (fs.pipe-max-size, or a user with many pipes); then the pipe keeps its
// default size.
constexpr int kSplicePipeBytes = 1024 * 1024;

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

FileSendResult sendFileOnce(int socketHandle, int fileHandle, std::uint64_t& offset,
                            std::size_t count);

}  // namespace

int connectWithin(const std::string& address, std::uint16_t port, int timeoutMs,
                  const std::function<bool()>& keepGoing) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
    return -1;
  }
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (handle < 0) {
    return -1;
  }
  enlargeDataBuffers(handle);
  const auto fail = [handle]() {
    ::close(handle);
    return -1;
  };
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    if (errno != EINPROGRESS) {
      return fail();
    }
    for (int waited = 0;; waited += kConnectSliceMs) {
      if (waited >= timeoutMs || !keepGoing()) {
        return fail();
      }
      pollfd entry{handle, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, kConnectSliceMs);
      if (ready < 0 && errno != EINTR) {
        return fail();
      }
      if (ready > 0) {
        break;
      }
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return fail();
    }
  }
  ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
  return handle;
}

std::string peerAddressOf(int socketHandle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  char text[INET_ADDRSTRLEN] = {};
  if (::getpeername(socketHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET ||
      ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

void hangUp(int socketHandle) {
  ::shutdown(socketHandle, SHUT_RDWR);
  ::close(socketHandle);
}

void enlargeDataBuffers(int socketHandle) {
  static const bool sendCapAllows =
      kernelBufferCap("/proc/sys/net/core/wmem_max") >= kDataBufferBytes;
  static const bool receiveCapAllows =
      kernelBufferCap("/proc/sys/net/core/rmem_max") >= kDataBufferBytes;
  if (sendCapAllows) {
    ::setsockopt(socketHandle, SOL_SOCKET, SO_SNDBUF, &kDataBufferBytes, sizeof kDataBufferBytes);
  }
  if (receiveCapAllows) {
    ::setsockopt(socketHandle, SOL_SOCKET, SO_RCVBUF, &kDataBufferBytes, sizeof kDataBufferBytes);
  }
}

FileSendResult sendFileBytes(int socketHandle, int fileHandle, std::uint64_t& offset,
                             std::size_t count) {
  // sendfile() has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which
  // ends the process. Blocked here, it stays pending on this thread and is taken back.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const FileSendResult result = sendFileOnce(socketHandle, fileHandle, offset, count);
  if (result.sent < 0) {
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result;
}

namespace {

FileSendResult sendFileOnce(int socketHandle, int fileHandle, std::uint64_t& offset,
                            std::size_t count) {
  FileSendResult result;
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::sendfile(socketHandle, fileHandle, &position, count);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      result.sent = -1;
      result.unsupported = errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW;
      return result;
    }
    offset = static_cast<std::uint64_t>(position);
    result.sent = static_cast<long>(n);
    return result;
  }
}

}  // namespace

SocketToFileSplice::SocketToFileSplice() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return;
  }
  readEnd_ = FileDescriptor(ends[0]);
  writeEnd_ = FileDescriptor(ends[1]);
  ::fcntl(writeEnd_.get(), F_SETPIPE_SZ, kSplicePipeBytes);  // a refusal keeps the default
  const int capacity = ::fcntl(writeEnd_.get(), F_GETPIPE_SZ);
  if (capacity <= 0) {
    return;
  }
  capacity_ = static_cast<std::size_t>(capacity);
  usable_ = true;
}

SpliceReceiveResult SocketToFileSplice::receive(int socketHandle, int fileHandle) {
  SpliceReceiveResult result;
  if (!usable_) {
    result.unsupported = true;
    return result;
  }
  // The pipe is always empty here, so only the socket side can make this wait.
  ssize_t n = 0;
  do {
    n = ::splice(socketHandle, nullptr, writeEnd_.get(), nullptr, capacity_, SPLICE_F_MOVE);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EINVAL || errno == ENOSYS) {
      usable_ = false;  // this socket cannot be spliced; nothing was taken from it
      result.unsupported = true;
      return result;
    }
    result.received = -1;
    return result;
  }
  result.received = static_cast<long>(n);
  if (n > 0 && !drainInto(fileHandle, static_cast<std::size_t>(n))) {
    result.writeFailed = true;
  }
  return result;
}

bool SocketToFileSplice::drainInto(int fileHandle, std::size_t length) {
  while (length > 0) {
    if (!usable_) {
      return copyOut(fileHandle, length);
    }
    const ssize_t n = ::splice(readEnd_.get(), nullptr, fileHandle, nullptr, length, SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EINVAL) {
      usable_ = false;  // the file system cannot take spliced pages
      continue;
    }
    if (n <= 0) {
      return false;
    }
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool SocketToFileSplice::copyOut(int fileHandle, std::size_t length) {
  std::array<char, 16384> block;  // small: data threads have small stacks
  while (length > 0) {
    const ssize_t n = ::read(readEnd_.get(), block.data(), std::min(length, block.size()));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0 || !writeAllTo(fileHandle, block.data(), static_cast<std::size_t>(n))) {
      return false;
    }
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vemo
