// The accounts, their folders and the blacklist in PostgreSQL: read whole, written as the
// difference from what this server last read (a row another server changed since then
// refuses the write), or replaced whole (an import).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace vemo::pg {

class Connection;

// What this server last read or wrote: each definition with the revision it had then.
struct StoredPicture {
  struct Row {
    Account account;  // the definition (totals aside)
    std::int64_t revision = 0;
  };
  std::map<std::string, Row> accounts;
  std::vector<std::string> blacklist;
  std::int64_t blacklistRevision = 0;
  std::int64_t contentsRevision = 0;  // 0: nothing was ever written
};

// Failures of these: `lost` tells that the connection broke (the database is away).
struct WriteFailure {
  std::string detail;
  bool lost = false;
};

// Reads everything in one snapshot.
bool readContents(Connection& connection, StoreContents& contents, StoredPicture& picture,
                  WriteFailure& failure);

// Writes what differs between `picture` and (`accounts`, `bans`) in one transaction and
// notifies the other servers; `picture` becomes what was written. Nothing is written when
// a row was changed by another server since `picture` was read, or a name is taken twice.
bool writeChanges(Connection& connection, const std::string& node, StoredPicture& picture,
                  const std::vector<Account>& accounts, const std::vector<std::string>& bans,
                  WriteFailure& failure);

// Replaces every account (totals included) and the blacklist by `contents`.
bool writeAll(Connection& connection, const std::string& node, const StoreContents& contents,
              StoredPicture& picture, WriteFailure& failure);

// Every account's stored totals: name -> (downloaded, uploaded).
bool readTotals(Connection& connection,
                std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>& totals,
                WriteFailure& failure);

// Two definitions equal in all but totals and login counters.
bool sameDefinition(const Account& a, const Account& b);

// Notification channels.
inline constexpr char kContentsChannel[] = "vemo_contents";
inline constexpr char kTotalsChannel[] = "vemo_totals";
inline constexpr char kBanChannel[] = "vemo_ban";

}  // namespace vemo::pg
