// TransferFile: open, read, write and close of a transfer's local file.
#include "platform/transfer_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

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

// Cuts an open file to `size` bytes, and only when it is longer. ext4 marks a file
// truncated to nothing to have its delayed blocks allocated and written back when it is
// closed; a new upload, whose file is already empty, would then wait in close() for the
// write-back of everything it stored (about 0.3 s per GiB: bench/README.md).
bool cutTo(int fd, std::uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  return static_cast<std::uint64_t>(st.st_size) <= size ||
         ::ftruncate(fd, static_cast<off_t>(size)) == 0;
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

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when `path` still names the file open as `fd`.
bool stillNamed(const std::string& path, int fd) {
  struct stat byName {};
  struct stat open {};
  return ::stat(path.c_str(), &byName) == 0 && ::fstat(fd, &open) == 0 &&
         byName.st_dev == open.st_dev && byName.st_ino == open.st_ino;
}

std::string folderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new temporary "<folder>/<prefix>XXXXXX" and takes its lock. A sweep of
// leftovers removes only temporaries it could lock, and removes them while it holds the
// lock, so one that has lost its name between the creation and the lock is made anew.
FileDescriptor createLockedTemporary(const std::string& folder, std::string_view prefix,
                                     std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string name = (folder == "/" ? std::string() : folder) + "/";
    name.append(prefix);
    name += "XXXXXX";
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
      return fd;
    }
    int result = 0;
    do {
      result = ::flock(fd.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) {
      path = std::move(name);
      return fd;
    }
  }
  return FileDescriptor();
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
  opened_ = {st.st_mtim, st.st_ctim, st.st_nlink};
  return true;
}

bool TransferFile::changedSinceOpened() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    return true;
  }
  if (static_cast<std::uint64_t>(st.st_size) != size_ || !sameTime(st.st_mtim, opened_.modified)) {
    return true;
  }
  if (sameTime(st.st_ctim, opened_.changed)) {
    return false;
  }
  if (st.st_nlink != opened_.links) {
    // A name removed (a replacing upload renamed over it, DELE) or added: the bytes are
    // the same. Later changes are measured from here.
    opened_.changed = st.st_ctim;
    opened_.links = st.st_nlink;
    return false;
  }
  return true;  // written with its time put back, or its mode or owner changed
}

TransferFile::WriteOpen TransferFile::openForWriting(const std::string& path, bool append) {
  // Truncated only once the lock is held: a file another upload is writing stays as it is.
  return openForUpload(path, O_WRONLY | O_CREAT | (append ? O_APPEND : 0),
                       [append](int fd) { return append || cutTo(fd, 0); });
}

TransferFile::WriteOpen TransferFile::openForWritingAt(const std::string& path,
                                                       std::uint64_t offset) {
  return openForUpload(path, O_WRONLY, [offset](int fd) {
    // What lies beyond the offset goes: the upload brings the file's rest.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= offset &&
           cutTo(fd, offset) && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
  });
}

TransferFile::WriteOpen TransferFile::openForUpload(const std::string& path, int flags,
                                                    const std::function<bool(int)>& prepare) {
  close();
  FileDescriptor fd;
  // A file removed or renamed between the open and the lock (DELE holds the lock while
  // it removes) is not the one the name leads to: open the name again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    fd = FileDescriptor(openRegular(path, flags));
    if (!fd.valid()) {
      return WriteOpen::kFailed;
    }
    if (!lockForUpload(fd.get())) {
      return WriteOpen::kBusy;
    }
    if (stillNamed(path, fd.get())) {
      break;
    }
    fd.close();
  }
  if (!fd.valid() || !prepare(fd.get())) {
    return WriteOpen::kFailed;
  }
  fd_ = fd.release();
  size_ = 0;
  return WriteOpen::kOpened;
}

TransferFile::WriteOpen TransferFile::openForReplacing(const std::string& path,
                                                       std::string_view temporaryPrefix) {
  close();
  // A symbolic link is written through, in place, as before: renaming over it would put a
  // file in the link's place and leave the file it leads to as it was.
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    return openForWriting(path, false);
  }
  // The lock is taken on the file that is there; one that was replaced between the open
  // and the lock is opened again, so the lock always guards the file the name leads to.
  FileDescriptor replaced;
  for (int attempt = 0; attempt < 4 && !replaced.valid(); ++attempt) {
    FileDescriptor fd(openRegular(path, O_RDONLY));
    if (!fd.valid()) {
      break;
    }
    if (!lockForUpload(fd.get())) {
      return WriteOpen::kBusy;
    }
    if (stillNamed(path, fd.get())) {
      replaced = std::move(fd);
    }
  }
  if (!replaced.valid()) {
    return openForWriting(path, false);
  }
  struct stat st {};
  if (::fstat(replaced.get(), &st) != 0) {
    return WriteOpen::kFailed;
  }
  std::string temporary;
  FileDescriptor fd = createLockedTemporary(folderOf(path), temporaryPrefix, temporary);
  if (!fd.valid()) {
    return WriteOpen::kFailed;
  }
  // Writing in place would have kept the mode (less set-id bits, which a write clears)
  // and the owner; the owner can be kept only where the process may give files away.
  if (::fchmod(fd.get(), st.st_mode & 0777) != 0) {
    ::unlink(temporary.c_str());
    return WriteOpen::kFailed;
  }
  if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
    // Not permitted for an unprivileged server, whose files are its own anyway.
  }
  FileDescriptor temporaryLock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!temporaryLock.valid()) {
    ::unlink(temporary.c_str());
    return WriteOpen::kFailed;
  }
  fd_ = fd.release();
  size_ = 0;
  replacedLock_ = std::move(replaced);
  temporaryLock_ = std::move(temporaryLock);
  temporaryPath_ = std::move(temporary);
  replacedPath_ = path;
  return WriteOpen::kOpened;
}

bool TransferFile::commit() {
  if (!replacing()) {
    return close();
  }
  // Linux releases the descriptor even when close() fails, EINTR included. The
  // temporary stays locked through temporaryLock_ until it has its new name.
  bool landed = fd_ < 0 || ::close(fd_) == 0 || errno == EINTR;
  fd_ = -1;
  landed = landed && ::rename(temporaryPath_.c_str(), replacedPath_.c_str()) == 0;
  if (landed) {
    temporaryPath_.clear();
  }
  discardReplacement();
  return landed;
}

void TransferFile::discardReplacement() {
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  replacedPath_.clear();
  temporaryLock_.close();
  replacedLock_.close();
}

bool TransferFile::close() {
  bool closed = true;
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close() fails, EINTR included.
    closed = ::close(fd_) == 0 || errno == EINTR;
    fd_ = -1;
  }
  discardReplacement();
  size_ = 0;
  return closed;
}

UploadLockGuard::UploadLockGuard(const std::string& path) : fd_(openRegular(path, O_RDONLY)) {
  if (fd_.valid() && lockForUpload(fd_.get())) {
    state_ = UploadLockState::kHeld;
  } else if (fd_.valid()) {
    state_ = UploadLockState::kBusy;
  }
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

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the unlocked files of one open folder whose names begin with `prefix`, and
// queues its sub-folders (not links to folders) for the walk.
std::size_t sweepFolder(DIR* dir, const std::string& path, std::string_view prefix,
                        std::deque<std::string>& pending, const std::atomic<bool>& stop) {
  std::size_t removed = 0;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (stop.load(std::memory_order_relaxed)) {
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      pending.push_back((path == "/" ? std::string() : path) + "/" + std::string(name));
      continue;
    }
    if (type != DT_REG || name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    FileDescriptor fd(
        ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // Held by its writer: an upload is under way.
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirFd, entry->d_name, 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

std::size_t removeUnlockedFilesNamed(const std::string& root, std::string_view prefix,
                                     std::size_t& folderBudget, const std::atomic<bool>& stop) {
  std::size_t removed = 0;
  std::deque<std::string> pending{root};
  while (!pending.empty() && folderBudget > 0 && !stop.load(std::memory_order_relaxed)) {
    const std::string path = std::move(pending.front());
    pending.pop_front();
    --folderBudget;
    // The root may be a link (an account folder is named by its administrator); below
    // it nothing is followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == root ? 0 : O_NOFOLLOW);
    FileDescriptor fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
      continue;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
    if (!dir) {
      continue;
    }
    fd.release();  // the DIR owns it now
    removed += sweepFolder(dir.get(), path, prefix, pending, stop);
    // The queue holds no more folders than the budget can still read.
    while (pending.size() > folderBudget) {
      pending.pop_back();
    }
  }
  return removed;
}

}  // namespace vemo
