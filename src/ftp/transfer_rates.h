// Speeds of running transfers and the server-wide limits shared among them. Each data
// connection keeps its measured rates and effective limits here; after every
// measurement a transfer rebalances all of them against "MaxDown" or "MaxUp" into
// max-min fair shares: every running transfer gets an equal share, except one that
// cannot use it (held lower by its account's limit, or by a client that takes less),
// whose unused part goes to the others in equal parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace vemo {

class SessionRegistry;

// One data connection's figures. The rebalancing writes them under the registry lock;
// the transfer loop and the status page read them without it.
struct TransferRates {
  std::atomic<std::int32_t> accountLimitKBps{0};  // the account's own limit, this direction
  std::atomic<std::int32_t> downLimitKBps{0};     // effective limits; 0 or less: none
  std::atomic<std::int32_t> upLimitKBps{0};
  std::atomic<std::uint32_t> downRate{0};  // smoothed bytes per second; 0 when idle
  std::atomic<std::uint32_t> upRate{0};
  std::atomic<int> busy{kIdle};  // the direction of the transfer in progress, if any

  static constexpr int kIdle = 0;
  static constexpr int kBusyDownload = 1;
  static constexpr int kBusyUpload = 2;
};

enum class TransferDirection { kDownload, kUpload };

// The figures of one connection as the rebalancing sees them.
struct LimitShare {
  std::uint32_t rate = 0;  // smoothed bytes per second
  std::int32_t accountLimitKBps = 0;
  std::int32_t limitKBps = 0;  // in: current effective limit; out: the new one
  bool running = false;        // a transfer of this direction is in progress
};

// Shares `maxKBps` (above 0) among the running connections as max-min fair shares: the
// limit is divided equally, and a connection that wants less than its equal part (its
// account's limit is lower, or its rate stays well below the limit it had, so its client
// takes less) is given what it wants, its remainder divided among the others the same way.
// A client held back that way gets a quarter more than its rate, so that it can show it
// wants more. The new limits add up to no more than `maxKBps` (each is at least 1 KB/s).
// Connections not running keep their limits.
void shareServerLimit(std::int32_t maxKBps, std::vector<LimitShare>& shares);

// Rebalances one direction over every session of the registry ("MaxDown"/"MaxUp" read
// afresh; nothing happens when it is 0 or less).
void rebalanceLimits(SessionRegistry& registry, TransferDirection direction);

// Marks `rates` busy in `direction` and returns the limit its transfer starts with: the
// account's, but while a server-wide limit is set, no more than an even share of it
// among the transfers of that direction in progress. Without this, a new transfer would
// run unpaced until its first measurement, and on a fast link a tenth of a second
// carries far more than a server-wide limit allows for a long time.
std::int32_t beginTransfer(SessionRegistry& registry, TransferRates& rates,
                           TransferDirection direction, std::int32_t accountLimitKBps);
// Marks `rates` idle again.
void endTransfer(TransferRates& rates);

// The smoothed rate after a measurement: the mean of the new and the previous one.
inline std::uint32_t smoothedRate(std::uint64_t measured, std::uint32_t previous) {
  const std::uint64_t mean = (measured + previous) / 2;
  return mean > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(mean);
}

}  // namespace vemo
