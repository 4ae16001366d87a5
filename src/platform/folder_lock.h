// An advisory lock on a file (flock): the running server holds one on its install folder
// so that the command-line admin tool does not change files under its feet. The holder
// writes its process id into the file, so that a refused program can name it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace vemo {

class FolderLock {
 public:
  // Takes the lock without waiting; null when another process holds it or the lock file
  // cannot be created.
  static std::unique_ptr<FolderLock> acquire(const std::string& lockFile);
  // True when some process holds the lock right now.
  static bool isHeld(const std::string& lockFile);
  // The process id the holder wrote into `lockFile`; null when it holds none (or it is
  // not readable).
  static std::optional<pid_t> holderPid(const std::string& lockFile);

  // Owns `fd`, a descriptor that holds the lock.
  explicit FolderLock(int fd) : fd_(fd) {}
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace vemo
