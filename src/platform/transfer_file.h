// TransferFile: the local file of one upload or download, held open by the data thread
// that moves it. A plain descriptor (no stdio buffer), so a download can hand it to
// sendfile() and a 64-bit offset works everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
  // False when the system reports an error at the close: a file system that writes back
  // late (network file systems, quotas) may tell only here that the data did not land.
  bool close();

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // The size when it was opened for reading.
  std::uint64_t size() const { return size_; }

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

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace vemo
