// UploadSweep: at each start of the FTP server, removes the hidden temporaries that
// replacing uploads cut short by a crash left in the account folders. It runs on a
// thread of its own, reads each folder as a stream, follows no links below an account
// folder and reads at most kFolderBudget folders per start; a temporary that an upload
// is writing is locked by it and stays.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace vemo {

class ServerLog;

class UploadSweep {
 public:
  static constexpr std::size_t kFolderBudget = 20000;

  UploadSweep() = default;
  // Stops a sweep that still runs and waits for it.
  ~UploadSweep();
  UploadSweep(const UploadSweep&) = delete;
  UploadSweep& operator=(const UploadSweep&) = delete;

  // Starts a sweep of `folders` (and the folders below them) unless one still runs;
  // what it removed is written to `log`, which must outlive this object.
  void start(std::vector<std::string> folders, ServerLog& log);
  // True while no sweep runs.
  bool idle() const { return done_.load(std::memory_order_acquire); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{true};
};

}  // namespace vemo
