// FolderQuotas: the folders whose account entries carry a quota, what each holds, and the
// reservations of the uploads that write into them.
//
// A quota belongs to a folder on disk, not to an account: it holds for every account that
// writes into the folder or below it, whichever of its own folders it came through. When
// entries of several accounts give one folder different quotas, the smallest of each kind
// holds; quotas of nested folders all hold (an upload counts toward every quota folder on
// its way up, and must fit in each).
//
// Usage is measured by walking the folder (regular files, their sizes and number; links
// below the folder and the hidden temporaries of replacing uploads count as nothing). The
// walk runs on a thread of its own, first when the server starts and then every
// "QuotaRescanSeconds", so changes made beside the server are picked up (a periodic walk,
// not inotify: it also sees changes made by other machines on a shared file system, and
// needs no watch per folder). Until a folder's first walk has ended its quota is not
// enforced, but what the server writes there is counted. Between walks the server keeps
// the figures current with its own uploads, deletions and renames.
//
// An upload reserves its bytes as it writes them, under one lock for every quota on its
// way up, so uploads of several sessions into one folder never pass its limit together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vemo {

class AccountList;
class SettingsStore;

// One quota folder as the administrator sees it.
struct FolderQuotaUsage {
  std::string path;
  std::uint64_t quotaBytes = 0;  // 0: none
  std::uint64_t quotaFiles = 0;  // 0: none
  std::uint64_t usedBytes = 0;   // what the folder holds, uploads under way included
  std::uint64_t usedFiles = 0;
  bool measured = false;  // false until its first walk has ended (then not enforced)
};

// How an upload treats the file it writes.
struct UploadPlan {
  std::string localPath;
  // Where the written bytes begin in the file: its size (APPE), the restart offset, or 0.
  std::uint64_t start = 0;
  // The size counted for the file before the upload (0 when there is none).
  std::uint64_t base = 0;
  bool newFile = false;  // the upload makes a file that was not counted
  // Written where it stays (a new file, APPE, a resume), not through a hidden temporary
  // that replaces the file at the end.
  bool inPlace = true;
  std::optional<std::uint64_t> announced;  // ALLO: the bytes the client will send
};

enum class QuotaRefusal { kNone, kBytes, kFiles };

class FolderQuotas {
  struct Node;

 public:
  // An upload's hold on the quotas on its way up. Ends (as if kept) when dropped.
  class Reservation {
   public:
    Reservation(FolderQuotas& owner, std::vector<std::shared_ptr<Node>> nodes, UploadPlan plan);
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    // How many of the next `bytes` written may go to the file: all of them, or fewer once
    // a quota is reached (the upload then ends).
    std::uint64_t grant(std::uint64_t bytes);
    // The upload has ended. `kept`: what it wrote stays (it ended well, or it wrote in
    // place); otherwise it left nothing (a replacement given up).
    void end(bool kept);

   private:
    FolderQuotas& owner_;
    std::vector<std::shared_ptr<Node>> nodes_;
    UploadPlan plan_;
    std::uint64_t written_ = 0;  // bytes granted so far
    std::uint64_t extra_ = 0;    // bytes reserved beyond the file's counted size
    bool ended_ = false;
  };

  FolderQuotas(AccountList& accounts, SettingsStore& settings);
  FolderQuotas(const FolderQuotas&) = delete;
  FolderQuotas& operator=(const FolderQuotas&) = delete;
  // Stops the walks and waits for them.
  ~FolderQuotas();

  // Starts the thread that measures the quota folders and walks them again every
  // "QuotaRescanSeconds" (once per object; later calls do nothing).
  void start();
  // Measures every quota folder not yet measured on the calling thread (vemo-admin on a
  // stopped server, tests).
  void measureNow();

  // Every quota folder with its limits and usage, by path.
  std::vector<FolderQuotaUsage> usage();

  // Whether an upload as planned may begin: a file more than a files quota allows, bytes
  // announced (ALLO) that do not fit, or a bytes quota already full, refuse it.
  QuotaRefusal check(const UploadPlan& plan);
  // Checks as `check` and, when it may begin, reserves its new file. Null when refused.
  std::unique_ptr<Reservation> beginUpload(const UploadPlan& plan, QuotaRefusal& refusal);

  // A file of `bytes` was deleted.
  void fileRemoved(const std::string& localPath, std::uint64_t bytes);
  // Moves `bytes` and `files` from the quotas above `from` to those above `to` (a rename).
  // With `enforce`, false and nothing changed when they do not fit where they arrive.
  bool moveUsage(const std::string& from, const std::string& to, std::uint64_t bytes,
                 std::uint64_t files, bool enforce);
  // True when a rename from `from` to `to` leaves or enters a quota folder.
  bool crossesQuota(const std::string& from, const std::string& to);

 private:
  struct Node {
    std::string path;
    std::uint64_t quotaBytes = 0;
    std::uint64_t quotaFiles = 0;
    std::uint64_t usedBytes = 0;
    std::uint64_t usedFiles = 0;
    std::uint64_t reservedBytes = 0;  // uploads under way, beyond their files' counted sizes
    std::uint64_t reservedFiles = 0;  // new files of uploads under way
    bool measured = false;
    bool walking = false;
    // While a walk runs: what the server added that the walk may not have seen.
    std::uint64_t walkAddedBytes = 0;
    std::uint64_t walkAddedFiles = 0;
    std::int64_t walkedAtMs = 0;  // when the last walk ended
  };

  // Brings the set of quota folders up to the accounts when they changed.
  void refresh();
  // The quota folders `localPath` lies in; under lock_.
  std::vector<std::shared_ptr<Node>> nodesOver(const std::string& localPath) const;
  QuotaRefusal checkLocked(const std::vector<std::shared_ptr<Node>>& nodes,
                           const UploadPlan& plan) const;
  // Walks one folder and sets its usage.
  void walk(const std::shared_ptr<Node>& node);
  void run();

  AccountList& accounts_;
  SettingsStore& settings_;
  mutable std::mutex lock_;  // guards nodes_, inPlace_, every Node, appliedRevision_, wake_
  std::vector<std::shared_ptr<Node>> nodes_;
  // The files that uploads under way write in place, with their counted sizes: a walk
  // passes them over and counts what they held before instead.
  struct InPlaceFile {
    std::string path;
    std::uint64_t base = 0;
    bool existed = false;
  };
  std::vector<InPlaceFile> inPlace_;
  std::uint64_t appliedRevision_ = ~std::uint64_t{0};
  bool wake_ = false;
  std::condition_variable wakeUp_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: stops first
};

}  // namespace vemo
