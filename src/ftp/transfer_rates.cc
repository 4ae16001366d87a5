// Server-wide speed limits shared among the running transfers.
#include "ftp/transfer_rates.h"

#include <algorithm>
#include <climits>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"

namespace vemo {

void shareServerLimit(std::int32_t maxKBps, std::vector<LimitShare>& shares) {
  std::int64_t active = 0;
  std::int64_t sum = 0;
  for (const LimitShare& share : shares) {
    if (share.rate != 0) {
      ++active;
      sum += share.rate / 1024;
    }
  }
  if (active == 0 || maxKBps <= 0) {
    return;
  }
  const auto clampToInt = [](std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  };
  if (sum < maxKBps) {
    const std::int64_t spare = (maxKBps - sum) / active;
    for (LimitShare& share : shares) {
      if (share.rate == 0) {
        continue;
      }
      std::int64_t limit = share.rate / 1024 + spare;
      if (share.accountLimitKBps >= 1 && share.accountLimitKBps < limit) {
        limit = share.accountLimitKBps;
      }
      share.limitKBps = clampToInt(limit);
    }
  } else if (sum > maxKBps) {
    const std::int64_t excess = (sum - maxKBps) / active;
    for (LimitShare& share : shares) {
      if (share.rate != 0) {
        share.limitKBps = clampToInt(share.rate / 1024 - excess);
      }
    }
    for (LimitShare& share : shares) {
      if (share.limitKBps < 1) {
        share.limitKBps = 1;
      }
    }
  }
}

std::int32_t beginTransfer(SessionRegistry& registry, TransferRates& rates,
                           TransferDirection direction, std::int32_t accountLimitKBps) {
  const bool down = direction == TransferDirection::kDownload;
  const int busy = down ? TransferRates::kBusyDownload : TransferRates::kBusyUpload;
  const std::int32_t maxKBps =
      registry.services().settings.GetInt(down ? kSettingMaxDown : kSettingMaxUp);
  if (maxKBps <= 0) {
    rates.busy.store(busy, std::memory_order_relaxed);
    return accountLimitKBps;
  }
  std::int32_t running = 1;  // this one
  // Marked busy before counting: of two transfers that start together, the later count
  // (the registry lock orders them) sees the other.
  rates.busy.store(busy, std::memory_order_relaxed);
  registry.forEachSession([&running, &rates, busy](FtpSession& session) {
    const TransferRates& other = session.transferRates();
    if (&other != &rates && other.busy.load(std::memory_order_relaxed) == busy) {
      ++running;
    }
  });
  const std::int32_t share = std::max<std::int32_t>(maxKBps / running, 1);
  return accountLimitKBps <= 0 || accountLimitKBps > share ? share : accountLimitKBps;
}

void endTransfer(TransferRates& rates) {
  rates.busy.store(TransferRates::kIdle, std::memory_order_relaxed);
}

void rebalanceLimits(SessionRegistry& registry, TransferDirection direction) {
  const bool down = direction == TransferDirection::kDownload;
  // Read before the registry lock: the settings lock is never taken inside it.
  const std::int32_t maxKBps =
      registry.services().settings.GetInt(down ? kSettingMaxDown : kSettingMaxUp);
  if (maxKBps <= 0) {
    return;
  }
  // One pass under the registry's lock: every session stays alive while its figures
  // are read and its new limit is written.
  registry.withSessions([down, maxKBps](std::span<FtpSession* const> sessions) {
    std::vector<TransferRates*> connections;
    connections.reserve(sessions.size());
    for (FtpSession* session : sessions) {
      connections.push_back(&session->transferRates());
    }
    std::vector<LimitShare> shares;
    shares.reserve(connections.size());
    for (const TransferRates* rates : connections) {
      LimitShare share;
      share.rate = (down ? rates->downRate : rates->upRate).load(std::memory_order_relaxed);
      share.accountLimitKBps = rates->accountLimitKBps.load(std::memory_order_relaxed);
      share.limitKBps =
          (down ? rates->downLimitKBps : rates->upLimitKBps).load(std::memory_order_relaxed);
      shares.push_back(share);
    }
    shareServerLimit(maxKBps, shares);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      (down ? connections[i]->downLimitKBps : connections[i]->upLimitKBps)
          .store(shares[i].limitKBps, std::memory_order_relaxed);
    }
  });
}

}  // namespace vemo
