// UploadSweep: the walk over the account folders for leftover upload temporaries.
#include "ftp/upload_sweep.h"

#include <algorithm>
#include <utility>

#include "ftp/upload_temporary.h"
#include "logs/server_log.h"
#include "platform/transfer_file.h"

namespace vemo {

// Sets stop_ first, because the walk is handed stop_ and can end early; joining then waits for a
// thread that still uses this object's members and the log.
UploadSweep::~UploadSweep() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void UploadSweep::start(std::vector<std::string> folders, ServerLog& log) {
  // The thread sets done_ to true as its very last step, so false means a walk still runs and this
  // call is dropped, its folders with it.
  if (!done_.load(std::memory_order_acquire)) {
    return;  // the last start's sweep is still under way
  }
  if (thread_.joinable()) {
    thread_.join();  // finished: returns at once
  }
  std::sort(folders.begin(), folders.end());
  // Duplicate folder names are walked only once.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  done_.store(false, std::memory_order_release);
  thread_ = std::thread([this, folders = std::move(folders), &log] {
    // One budget serves the whole list, passed on to each folder's walk; 0 afterwards makes the
    // second log line report the cut.
    std::size_t budget = kFolderBudget;
    std::size_t removed = 0;
    for (const std::string& folder : folders) {
      removed += removeUnlockedFilesNamed(folder, kUploadTemporaryPrefix, budget, stop_);
    }
    if (removed > 0) {
      log.append("# Removed " + std::to_string(removed) +
                 " unfinished upload(s) left by an earlier run " + logTimestamp() + "\r\n");
    }
    if (budget == 0) {
      log.append("# The search for unfinished uploads stopped after " +
                 std::to_string(kFolderBudget) + " folders " + logTimestamp() + "\r\n");
    }
    // Release pairs with the acquire in start() and idle(), so a caller that sees true also sees
    // everything the walk did.
    done_.store(true, std::memory_order_release);
  });
}

}  // namespace vemo
