// A PostgreSQL store node's identity and reachability (see postgres_node.h).
#include "store/postgres_node.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace vemo::pg {
namespace {

// Appended directly to installFolder, so the folder is expected without a trailing slash.
constexpr char kNodeFileName[] = "/VemoFTP.node";
// Runs are counted from here (2026-01-01) in seconds; a run's sequences are its start
// shifted left by 32 bits plus a counter, which stays below 2^63 for decades.
constexpr std::time_t kRunEpoch = 1767225600;

std::string randomId() {
  std::random_device device;
  std::ostringstream text;
  text << std::hex;
  for (int i = 0; i < 4; ++i) {
    // ORing in 0x10000000 sets the top nibble, so each word prints as exactly 8 hex digits. Four
    // words make 32 digits, inside the 8–64 that loadNodeIdentity accepts.
    text << (device() | 0x10000000u);
  }
  return text.str();
}

// Writes path.new, syncs it, then renames it over path, so a reader sees either the old file or
// the new one whole. A short write counts as failure, and the temporary file is removed.
bool writeAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  const bool written =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
      ::fsync(fd) == 0;
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::string localTime(std::time_t when) {
  std::tm parts{};
  ::localtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

}  // namespace

NodeIdentity loadNodeIdentity(const std::string& installFolder) {
  const std::string path = installFolder + kNodeFileName;
  std::string id;
  std::int64_t lastRun = 0;
  {
    std::ifstream in(path);
    in >> id >> lastRun;
  }
  // A missing or unreadable file leaves id empty, which fails this check and gives a fresh id with
  // lastRun 0.
  const bool valid = id.size() >= 8 && id.size() <= 64 &&
                     std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c); });
  if (!valid) {
    id = randomId();
    lastRun = 0;
  }
  // The run number never goes backwards. If the clock says 4000 s but the file says 5000, run is
  // 5001.
  const std::int64_t run = std::max<std::int64_t>(std::time(nullptr) - kRunEpoch,
                                                  std::max<std::int64_t>(lastRun, 0) + 1);
  if (!writeAtomically(path, id + "\n" + std::to_string(run) + "\n")) {
    // Not kept: a node id of this run alone can meet nobody's sequences.
    id = randomId();
  }
  NodeIdentity identity;
  identity.id = id;
  // run 1 gives 4294967296, so each run has 2^32 sequences above every earlier run's.
  identity.firstSequence = static_cast<std::uint64_t>(run) << 32;
  return identity;
}

// The detail is always replaced. Only the change from reachable to unreachable sets `since` and
// writes the log line, so repeated failures log once.
void Reachability::lost(const std::string& detail) {
  std::time_t since = 0;
  {
    std::lock_guard guard(lock_);
    state_.detail = detail;
    if (!state_.reachable) {
      return;
    }
    state_.reachable = false;
    state_.since = since = std::time(nullptr);
  }
  if (log_) {
    log_("The store (PostgreSQL) cannot be reached since " + localTime(since) + ": " + detail);
  }
}

void Reachability::back(std::uint64_t queued) {
  {
    std::lock_guard guard(lock_);
    if (state_.reachable) {
      return;
    }
    // Back to the defaults: reachable, since 0, detail empty.
    state_ = State{};
  }
  if (log_) {
    log_("The store (PostgreSQL) can be reached again; " + std::to_string(queued) +
         " records waiting are written now.");
  }
}

Reachability::State Reachability::state() {
  std::lock_guard guard(lock_);
  return state_;
}

std::string Reachability::refusal() {
  // Uses one snapshot, so the time and the detail come from the same moment.
  const State now = state();
  return "the store (PostgreSQL) cannot be reached since " + localTime(now.since) + ": " +
         now.detail;
}

}  // namespace vemo::pg
