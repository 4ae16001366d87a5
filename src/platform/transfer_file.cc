// TransferFile: open, read, write and close of a transfer's local file.
#include "platform/transfer_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/file_descriptor.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// Opens without blocking (a FIFO that appeared since the checks must not hang the
// thread), then insists on a regular file and goes back to blocking I/O.
int openRegular(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Takes the upload lock of an open file: false when another upload holds it. An
// open-file lock (flock), so two sessions of this process exclude each other too, which
// process-wide fcntl locks would not. A file system without locks uploads unlocked.
bool lockForUpload(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno != EWOULDBLOCK;
}

}  // namespace

bool TransferFile::openForReading(const std::string& path) {
  close();
  const int fd = openRegular(path, O_RDONLY);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  ::fstat(fd, &st);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

TransferFile::WriteOpen TransferFile::openForWriting(const std::string& path, bool append) {
  // Truncated only once the lock is held: a file another upload is writing stays as it is.
  return openForUpload(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0),
                       [append](int fd) { return append || ::ftruncate(fd, 0) == 0; });
}

TransferFile::WriteOpen TransferFile::openForWritingAt(const std::string& path,
                                                       std::uint64_t offset) {
  return openForUpload(path, O_WRONLY, [offset](int fd) {
    // What lies beyond the offset goes: the upload brings the file's rest.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= offset &&
           ::ftruncate(fd, static_cast<off_t>(offset)) == 0 &&
           ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
  });
}

TransferFile::WriteOpen TransferFile::openForUpload(const std::string& path, int flags,
                                                    const std::function<bool(int)>& prepare) {
  close();
  FileDescriptor fd(openRegular(path, flags));
  if (!fd.valid()) {
    return WriteOpen::kFailed;
  }
  if (!lockForUpload(fd.get())) {
    return WriteOpen::kBusy;
  }
  if (!prepare(fd.get())) {
    return WriteOpen::kFailed;
  }
  fd_ = fd.release();
  size_ = 0;
  return WriteOpen::kOpened;
}

bool TransferFile::close() {
  bool closed = true;
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close() fails, EINTR included.
    closed = ::close(fd_) == 0 || errno == EINTR;
    fd_ = -1;
  }
  size_ = 0;
  return closed;
}

bool TransferFile::seek(std::uint64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

long TransferFile::read(char* buffer, std::size_t length) {
  if (fd_ < 0) {
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, length);
    if (n >= 0 || errno != EINTR) {
      return static_cast<long>(n);
    }
  }
}

bool TransferFile::writeAll(const char* data, std::size_t length) {
  return fd_ >= 0 && writeAllTo(fd_, data, length);
}

}  // namespace vemo
