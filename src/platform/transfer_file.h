// TransferFile: the local file of one upload or download, held open by the data thread
// that moves it. A plain descriptor (no stdio buffer), so a download can hand it to
// sendfile() and a 64-bit offset works everywhere. An upload that replaces a file is
// written to a temporary beside it and renamed over it only when it is committed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace vemo {

class TransferFile {
 public:
  // How an open for writing went.
  enum class WriteOpen { kOpened, kFailed, kBusy };

  TransferFile() = default;
  ~TransferFile() { close(); }
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;

  // Opens a regular file for reading; false for anything else (missing, folder, FIFO …).
  bool openForReading(const std::string& path);
  // Creates or truncates the file, or with `append` adds to its end. The file stays locked
  // for writing while it is open: another upload to it (of this or any process that
  // locks the same way) gets kBusy, and the file is left untouched.
  WriteOpen openForWriting(const std::string& path, bool append);
  // Opens an existing file of at least `offset` bytes, cuts it there and writes on from
  // that point (an upload that resumes); locked as above.
  WriteOpen openForWritingAt(const std::string& path, std::uint64_t offset);
  // Replaces an existing file without disturbing its readers: takes the file's upload
  // lock (kBusy as above), then writes a new temporary "<folder>/<prefix>XXXXXX" with the
  // file's mode, locked for as long as it is written. commit() renames it over the file;
  // close() without a commit removes it and leaves the file as it was. A file that has
  // gone meanwhile, and a symbolic link, are written in place as openForWriting does.
  WriteOpen openForReplacing(const std::string& path, std::string_view temporaryPrefix);
  // Ends an upload that went well: a replacement takes the file's place now. False, with
  // the temporary removed, when the data did not land or the rename failed.
  bool commit();
  // False when the system reports an error at the close: a file system that writes back
  // late (network file systems, quotas) may tell only here that the data did not land.
  // A replacement that was not committed is removed.
  bool close();
  // True while an uncommitted replacement is open.
  bool replacing() const { return !temporaryPath_.empty(); }

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The size when it was opened for reading.
  std::uint64_t size() const { return size_; }
  // A file opened for reading: true when its contents may differ from those it had when
  // it was opened (its size or modification time moved, or its change time did while
  // its links stayed; a link removed or added changes no byte). False also when fstat
  // fails on a file that is still open.
  bool changedSinceOpened();

  // Moves the read position; false when it cannot.
  bool seek(std::uint64_t offset);
  // Up to `length` bytes; 0 at the end of the file, -1 on an error.
  long read(char* buffer, std::size_t length);
  // Every byte, retrying short writes; false on an error (disk full …).
  bool writeAll(const char* data, std::size_t length);

 private:
  // Opens `path` with `flags`, takes the upload lock and lets `prepare` cut and place the
  // file before it is kept.
  WriteOpen openForUpload(const std::string& path, int flags,
                          const std::function<bool(int)>& prepare);

  // Removes an uncommitted temporary and lets go of both locks.
  void discardReplacement();

  int fd_ = -1;
  std::uint64_t size_ = 0;
  // What the file looked like when opened for reading.
  struct Stamp {
    timespec modified{};
    timespec changed{};
    nlink_t links = 0;
  } opened_;
  // An open replacement: the file it replaces (held for its upload lock), a second
  // descriptor of the temporary that keeps its lock past the close of fd_, and the names.
  FileDescriptor replacedLock_;
  FileDescriptor temporaryLock_;
  std::string temporaryPath_;
  std::string replacedPath_;
};

// How an attempt to hold an existing file's upload lock went.
enum class UploadLockState { kHeld, kBusy, kUnlocked };

// Holds the upload lock of an existing file while a command removes or renames it, so it
// never takes a file away from an upload that is writing it. kUnlocked: the file could
// not be opened or the file system has no locks; the caller goes on unguarded.
class UploadLockGuard {
 public:
  explicit UploadLockGuard(const std::string& path);
  UploadLockState state() const { return state_; }

 private:
  FileDescriptor fd_;
  UploadLockState state_ = UploadLockState::kUnlocked;
};

// Removes the files whose names begin with `prefix` that nobody holds locked (temporaries of
// uploads that a crash cut short) from the folder `root` and the folders below it. Symbolic links
// are not followed; at most `folderBudget` folders are read (the budget is spent as it
// goes, so one budget can serve several roots); a set `stop` ends the walk early. Returns
// how many files were removed.
std::size_t removeUnlockedFilesNamed(const std::string& root, std::string_view prefix,
                                     std::size_t& folderBudget, const std::atomic<bool>& stop);

}  // namespace vemo
