// Data-connection socket calls: timed connect, buffer sizes, sendfile, splice.
#include "ftp/data_socket.h"

#include <fcntl.h>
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

}  // namespace

Socket connectWithin(const SocketAddress& target, int timeoutMs,
                     const std::function<bool()>& keepGoing) {
  Socket socket = Socket::openStream(target.family(), true);
  if (!socket.valid()) {
    return Socket();
  }
  enlargeDataBuffers(socket);  // before the handshake, which settles the window scale
  if (!socket.connectWithin(target, timeoutMs, kConnectSliceMs, keepGoing)) {
    return Socket();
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

FileSendResult sendFileBytes(Socket& socket, int fileHandle, std::uint64_t& offset,
                             std::size_t count) {
  FileSendResult result;
  off_t position = static_cast<off_t>(offset);
  const ssize_t n = socket.sendFile(fileHandle, &position, count);
  if (n < 0) {
    result.sent = -1;
    result.unsupported = errno == EINVAL || errno == ENOSYS || errno == EOVERFLOW;
    return result;
  }
  offset = static_cast<std::uint64_t>(position);
  result.sent = static_cast<long>(n);
  return result;
}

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

SpliceReceiveResult SocketToFileSplice::receive(Socket& socket, int fileHandle) {
  SpliceReceiveResult result;
  if (!usable_) {
    result.unsupported = true;
    return result;
  }
  // The pipe is always empty here, so only the socket side can make this wait.
  const ssize_t n = socket.spliceToPipe(writeEnd_.get(), capacity_);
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
