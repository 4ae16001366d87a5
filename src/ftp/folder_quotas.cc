// FolderQuotas: the quota folders, their walks and the uploads' reservations.
#include "ftp/folder_quotas.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <utility>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/upload_temporary.h"
#include "platform/clock.h"
#include "platform/folder_tree.h"

namespace vemo {
namespace {

// How often the walker looks whether the accounts changed (a new quota folder is then
// measured) and whether a folder is due for its next walk.
constexpr auto kLookEvery = std::chrono::seconds(1);

// True when path is the folder itself or lies below it at a "/" boundary, so "/data/ab" is not
// under "/data/a"; the root "/" takes every absolute path.
bool isUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") {
    return !path.empty() && path[0] == '/';
  }
  return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Subtraction that stops at zero, so less(3, 5) is 0; every counter here is lowered through it and
// so never wraps below zero.
std::uint64_t less(std::uint64_t a, std::uint64_t b) {
  return a >= b ? a - b : 0;
}

// The stricter of two quotas, 0 being none.
std::uint64_t stricter(std::uint64_t a, std::uint64_t b) {
  // With 0 meaning no quota, stricter(0, 500) is 500 and stricter(300, 500) is 300.
  if (a == 0 || b == 0) {
    return a == 0 ? b : a;
  }
  return std::min(a, b);
}

}  // namespace

// The nodes are the quota folders over the upload's path, held by shared_ptr so the counts stay
// reachable even if refresh drops a folder from nodes_.
FolderQuotas::Reservation::Reservation(FolderQuotas& owner,
                                       std::vector<std::shared_ptr<Node>> nodes, UploadPlan plan)
    : owner_(owner), nodes_(std::move(nodes)), plan_(std::move(plan)) {}

// A reservation dropped without end() counts its file as kept; end() runs only once, so a later
// call does nothing.
FolderQuotas::Reservation::~Reservation() {
  end(true);
}

// Returns how many of the asked bytes may be written now, possibly 0, and reserves on every node
// what the file has grown past its counted size plan_.base.
std::uint64_t FolderQuotas::Reservation::grant(std::uint64_t bytes) {
  std::lock_guard hold(owner_.lock_);
  // The file offset that writing has reached.
  const std::uint64_t reached = plan_.start + written_;
  // The file may grow to this before any quota on the way up is full; until it passes
  // its counted size it takes nothing new.
  std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // Example: base 100, quota 1000, used 900, reserved 0, extra_ 0 gives room 100 and a ceiling of
  // 200; at offset 100 a request of 150 is granted 100.
  for (const std::shared_ptr<Node>& node : nodes_) {
    if (node->measured && node->quotaBytes != 0) {
      const std::uint64_t room = less(node->quotaBytes, node->usedBytes + node->reservedBytes);
      most = std::min(most, plan_.base + extra_ + room);
    }
  }
  const std::uint64_t granted = most > reached ? std::min(bytes, most - reached) : 0;
  // Only growth past base is reserved: writing from start 0 over a 500-byte file reserves nothing
  // until offset 500. Offsets only rise, so extra never falls below extra_.
  const std::uint64_t extra = less(reached + granted, plan_.base);
  for (const std::shared_ptr<Node>& node : nodes_) {
    node->reservedBytes += extra - extra_;
  }
  extra_ = extra;
  written_ += granted;
  return granted;
}

// Releases the reservation. When kept, the file's final size replaces its base in the used counts;
// when not kept, only the reserved bytes and the file slot are given back.
void FolderQuotas::Reservation::end(bool kept) {
  std::lock_guard hold(owner_.lock_);
  if (ended_) {
    return;
  }
  ended_ = true;
  const std::uint64_t size = plan_.start + written_;
  for (const std::shared_ptr<Node>& node : nodes_) {
    node->reservedBytes = less(node->reservedBytes, extra_);
    if (plan_.newFile) {
      node->reservedFiles = less(node->reservedFiles, 1);
    }
    if (!kept) {
      continue;  // the temporary went; the old file stays as counted
    }
    // Example: used 900 with base 100 and a final size 250 becomes 1050.
    node->usedBytes = less(node->usedBytes, plan_.base) + size;
    node->usedFiles += plan_.newFile ? 1 : 0;
    // A walk under way keeps no part of an in-place file's size, so that file is added whole; for
    // any other upload, only its growth past base is added.
    if (node->walking) {
      // A walk under way passed over a file written in place: it is added whole.
      node->walkAddedBytes += plan_.inPlace ? size : less(size, plan_.base);
      node->walkAddedFiles += plan_.inPlace ? 1 : 0;
    }
  }
  // Once the in-place entry is gone, walks count this file by its real size again.
  if (plan_.inPlace) {
    const auto held =
        std::find_if(owner_.inPlace_.begin(), owner_.inPlace_.end(),
                     [this](const InPlaceFile& entry) { return entry.path == plan_.localPath; });
    if (held != owner_.inPlace_.end()) {
      owner_.inPlace_.erase(held);
    }
  }
}

FolderQuotas::FolderQuotas(AccountList& accounts, SettingsStore& settings)
    : accounts_(accounts), settings_(settings) {}

// wake_ is set under the lock so the walker's wait cannot miss it; stop_ also breaks off a walk in
// progress before the join.
FolderQuotas::~FolderQuotas() {
  stop_.store(true, std::memory_order_relaxed);
  {
    std::lock_guard hold(lock_);
    wake_ = true;
  }
  wakeUp_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

// Taken under the lock so two calls cannot both start a walker.
void FolderQuotas::start() {
  std::lock_guard hold(lock_);
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
  }
}

// Measures every unmeasured folder on the caller's thread. Nodes are gathered under the lock and
// walked outside it, because walk takes the lock itself for each file.
void FolderQuotas::measureNow() {
  refresh();
  std::vector<std::shared_ptr<Node>> unmeasured;
  {
    std::lock_guard hold(lock_);
    for (const std::shared_ptr<Node>& node : nodes_) {
      if (!node->measured) {
        unmeasured.push_back(node);
      }
    }
  }
  for (const std::shared_ptr<Node>& node : unmeasured) {
    walk(node);
  }
}

// In use is reported as used plus reserved, so uploads under way already count.
std::vector<FolderQuotaUsage> FolderQuotas::usage() {
  refresh();
  std::lock_guard hold(lock_);
  std::vector<FolderQuotaUsage> result;
  for (const std::shared_ptr<Node>& node : nodes_) {
    result.push_back({node->path, node->quotaBytes, node->quotaFiles,
                      node->usedBytes + node->reservedBytes, node->usedFiles + node->reservedFiles,
                      node->measured});
  }
  return result;
}

QuotaRefusal FolderQuotas::check(const UploadPlan& plan) {
  refresh();
  std::lock_guard hold(lock_);
  return checkLocked(nodesOver(plan.localPath), plan);
}

// Checking and taking the file slot under one lock means two uploads cannot both pass when only
// one file is left. Returns null with refusal set when refused.
std::unique_ptr<FolderQuotas::Reservation> FolderQuotas::beginUpload(const UploadPlan& plan,
                                                                     QuotaRefusal& refusal) {
  refresh();
  std::lock_guard hold(lock_);
  std::vector<std::shared_ptr<Node>> nodes = nodesOver(plan.localPath);
  refusal = checkLocked(nodes, plan);
  if (refusal != QuotaRefusal::kNone) {
    return nullptr;
  }
  for (const std::shared_ptr<Node>& node : nodes) {
    node->reservedFiles += plan.newFile ? 1 : 0;
  }
  if (plan.inPlace) {
    // An in-place upload over an existing file records its old size, which a walk counts in place
    // of the file's changing size.
    inPlace_.push_back({plan.localPath, plan.newFile ? 0 : plan.base, !plan.newFile});
  }
  return std::make_unique<Reservation>(*this, std::move(nodes), plan);
}

// Each folder over the path loses the bytes and one file.
void FolderQuotas::fileRemoved(const std::string& localPath, std::uint64_t bytes) {
  refresh();
  std::lock_guard hold(lock_);
  for (const std::shared_ptr<Node>& node : nodesOver(localPath)) {
    node->usedBytes = less(node->usedBytes, bytes);
    node->usedFiles = less(node->usedFiles, 1);
  }
}

// Shifts counts from the folders over from to those over to, refusing only when enforce is set;
// folders over both paths are left alone.
bool FolderQuotas::moveUsage(const std::string& from, const std::string& to, std::uint64_t bytes,
                             std::uint64_t files, bool enforce) {
  refresh();
  std::lock_guard hold(lock_);
  const std::vector<std::shared_ptr<Node>> leaving = nodesOver(from);
  const std::vector<std::shared_ptr<Node>> arriving = nodesOver(to);
  const auto in = [](const std::vector<std::shared_ptr<Node>>& nodes,
                     const std::shared_ptr<Node>& node) {
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
  };
  // Only measured folders that are newly entered must have room. Example: moving /a/x to /b/x
  // under quota folders / and /b checks /b alone.
  for (const std::shared_ptr<Node>& node : arriving) {
    if (!enforce || in(leaving, node) || !node->measured) {
      continue;
    }
    if ((node->quotaBytes != 0 &&
         node->usedBytes + node->reservedBytes + bytes > node->quotaBytes) ||
        (node->quotaFiles != 0 &&
         node->usedFiles + node->reservedFiles + files > node->quotaFiles)) {
      return false;
    }
  }
  for (const std::shared_ptr<Node>& node : arriving) {
    if (!in(leaving, node)) {
      node->usedBytes += bytes;
      node->usedFiles += files;
      if (node->walking) {
        node->walkAddedBytes += bytes;
        node->walkAddedFiles += files;
      }
    }
  }
  // Example: with / over both paths, only /a loses the bytes.
  for (const std::shared_ptr<Node>& node : leaving) {
    if (!in(arriving, node)) {
      node->usedBytes = less(node->usedBytes, bytes);
      node->usedFiles = less(node->usedFiles, files);
    }
  }
  return true;
}

// nodes_ is kept ordered by path, so the same set of folders yields equal vectors.
bool FolderQuotas::crossesQuota(const std::string& from, const std::string& to) {
  refresh();
  std::lock_guard hold(lock_);
  return nodesOver(from) != nodesOver(to);
}

// Rebuilds the quota folders only when the account list's revision changes. The snapshot is read
// outside the lock; accounts that share a folder keep the stricter of their limits.
void FolderQuotas::refresh() {
  const std::uint64_t revision = accounts_.revision();
  {
    std::lock_guard hold(lock_);
    if (revision == appliedRevision_) {
      return;
    }
  }
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> limits;
  for (const Account& account : accounts_.snapshot()) {
    for (const AccountDirectory& directory : account.directories) {
      if (directory.quotaBytes != 0 || directory.quotaFiles != 0) {
        auto& limit = limits[directory.path];
        limit.first = stricter(limit.first, directory.quotaBytes);
        limit.second = stricter(limit.second, directory.quotaFiles);
      }
    }
  }
  std::lock_guard hold(lock_);
  // Another caller may have applied a later picture meanwhile.
  if (appliedRevision_ != ~std::uint64_t{0} && revision < appliedRevision_) {
    return;
  }
  appliedRevision_ = revision;
  std::vector<std::shared_ptr<Node>> fresh;
  // Known folders keep their node and with it their measured counts; only a folder new to the list
  // wakes the walker. Folders that lost their quota leave nodes_.
  for (const auto& [path, limit] : limits) {
    const std::string& folder = path;  // clang 14 lets no lambda capture a structured binding
    auto known = std::find_if(nodes_.begin(), nodes_.end(), [&](const std::shared_ptr<Node>& node) {
      return node->path == folder;
    });
    std::shared_ptr<Node> node = known != nodes_.end() ? *known : std::make_shared<Node>();
    if (known == nodes_.end()) {
      node->path = path;
      wake_ = true;
    }
    node->quotaBytes = limit.first;
    node->quotaFiles = limit.second;
    fresh.push_back(std::move(node));
  }
  nodes_ = std::move(fresh);
  if (wake_) {
    wakeUp_.notify_all();
  }
}

// Callers hold lock_. The result follows nodes_ order.
std::vector<std::shared_ptr<FolderQuotas::Node>> FolderQuotas::nodesOver(
    const std::string& localPath) const {
  std::vector<std::shared_ptr<Node>> over;
  for (const std::shared_ptr<Node>& node : nodes_) {
    if (isUnder(localPath, node->path)) {
      over.push_back(node);
    }
  }
  return over;
}

// Folders not yet measured are skipped. The file limit applies to new files alone.
QuotaRefusal FolderQuotas::checkLocked(const std::vector<std::shared_ptr<Node>>& nodes,
                                       const UploadPlan& plan) const {
  for (const std::shared_ptr<Node>& node : nodes) {
    if (!node->measured) {
      continue;  // counted, not enforced, until its first walk has ended
    }
    if (plan.newFile && node->quotaFiles != 0 &&
        node->usedFiles + node->reservedFiles >= node->quotaFiles) {
      return QuotaRefusal::kFiles;
    }
    if (node->quotaBytes == 0) {
      continue;
    }
    const std::uint64_t inUse = node->usedBytes + node->reservedBytes;
    // With a size announced, the final size start plus announced must fit: quota 1000, in use 900,
    // base 100, start 0 and announced 250 give growth 150 and a refusal. A sum that wraps is
    // refused too.
    if (plan.announced) {
      const std::uint64_t size = plan.start + *plan.announced;
      if (size < plan.start || inUse + less(size, plan.base) > node->quotaBytes) {
        return QuotaRefusal::kBytes;
      }
    } else if (inUse >= node->quotaBytes && plan.start >= plan.base) {
      return QuotaRefusal::kBytes;  // not one byte would fit
    }
  }
  return QuotaRefusal::kNone;
}

// Counts the folder's files without holding the lock across the walk. What changes meanwhile is
// gathered in walkAdded and added at the end, so counts move while the walk runs.
void FolderQuotas::walk(const std::shared_ptr<Node>& node) {
  {
    std::lock_guard hold(lock_);
    node->walking = true;
    node->walkAddedBytes = 0;
    node->walkAddedFiles = 0;
  }
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  // Both temporaries and in-place files are skipped here: their sizes change under way and their
  // reservations account for them.
  walkFolderFiles(
      node->path,
      [&](const std::string& path, std::string_view name, std::uint64_t size) {
        if (isUploadTemporaryName(name)) {
          return;  // a replacing upload's, counted by its reservation
        }
        std::lock_guard hold(lock_);
        if (std::none_of(inPlace_.begin(), inPlace_.end(),
                         [&](const InPlaceFile& entry) { return entry.path == path; })) {
          bytes += size;
          ++files;
        }
      },
      stop_);
  std::lock_guard hold(lock_);
  node->walking = false;
  // A walk broken off by stop leaves the folder unmeasured.
  if (stop_.load(std::memory_order_relaxed)) {
    return;
  }
  // The files written in place by uploads under way count as they were before; their
  // reservations carry the rest.
  for (const InPlaceFile& held : inPlace_) {
    if (isUnder(held.path, node->path)) {
      bytes += held.base;
      files += held.existed ? 1 : 0;
    }
  }
  node->usedBytes = bytes + node->walkAddedBytes;
  node->usedFiles = files + node->walkAddedFiles;
  node->measured = true;
  node->walkedAtMs = static_cast<std::int64_t>(monotonicMilliseconds());
}

// Walks one due folder per pass and loops at once after it; when none is due, it sleeps up to a
// second or until woken.
void FolderQuotas::run() {
  while (!stop_.load(std::memory_order_relaxed)) {
    refresh();
    // A setting of 0 or less turns rescans off; a folder is then walked only until its first walk
    // ends.
    const std::int64_t rescanMs =
        static_cast<std::int64_t>(settings_.GetInt(kSettingQuotaRescanSeconds)) * 1000;
    const auto now = static_cast<std::int64_t>(monotonicMilliseconds());
    std::shared_ptr<Node> next;
    {
      std::lock_guard hold(lock_);
      for (const std::shared_ptr<Node>& node : nodes_) {
        if (!node->measured || (rescanMs > 0 && now - node->walkedAtMs >= rescanMs)) {
          next = node;
          break;
        }
      }
    }
    if (next) {
      walk(next);
      continue;
    }
    std::unique_lock hold(lock_);
    wakeUp_.wait_for(hold, kLookEvery,
                     [this] { return wake_ || stop_.load(std::memory_order_relaxed); });
    wake_ = false;
  }
}

}  // namespace vemo
