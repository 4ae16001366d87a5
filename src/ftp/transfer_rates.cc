// Server-wide speed limits shared among the running transfers.
#include "ftp/transfer_rates.h"

#include <algorithm>
#include <climits>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"

namespace vemo {

namespace {

// A rate below this part of its limit (in fifths) means the client, not the limit, holds
// the transfer back.
constexpr std::int64_t kHeldBackFifths = 4;
// What a held-back transfer is given above its rate: a quarter, and at least this much.
constexpr std::int64_t kHeadroomMinKBps = 4;

// What the connection can use, in KB/s; INT64_MAX when only the server's limit bounds it.
std::int64_t demandOf(const LimitShare& share) {
  std::int64_t demand = INT64_MAX;
  if (share.accountLimitKBps >= 1) {
    demand = share.accountLimitKBps;
  }
  const std::int64_t rateKBps = share.rate / 1024;
  if (share.rate != 0 && share.limitKBps >= 1 &&
      rateKBps * 5 < std::int64_t{share.limitKBps} * kHeldBackFifths) {
    demand = std::min(demand, rateKBps + std::max(rateKBps / 4, kHeadroomMinKBps));
  }
  return demand;
}

}  // namespace

void shareServerLimit(std::int32_t maxKBps, std::vector<LimitShare>& shares) {
  if (maxKBps <= 0) {
    return;
  }
  std::vector<std::pair<std::int64_t, LimitShare*>> running;
  for (LimitShare& share : shares) {
    if (share.running) {
      running.emplace_back(demandOf(share), &share);
    }
  }
  // Water-filling: the smallest demands are met first, each from an equal part of what is
  // left, so whatever one does not use is divided among those that want more.
  std::stable_sort(running.begin(), running.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::int64_t left = maxKBps;
  std::int64_t count = static_cast<std::int64_t>(running.size());
  for (auto& [demand, share] : running) {
    const std::int64_t part = left / count;
    const std::int64_t given = std::min(demand, part);
    left -= given;
    --count;
    share->limitKBps = static_cast<std::int32_t>(std::max<std::int64_t>(given, 1));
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
  const int busy = down ? TransferRates::kBusyDownload : TransferRates::kBusyUpload;
  registry.withSessions([down, busy, maxKBps](std::span<FtpSession* const> sessions) {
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
      share.running = rates->busy.load(std::memory_order_relaxed) == busy;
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
