// LoginAttemptTracker: failed logins per address and the temporary bans they cause.
// Not locked itself and reads no settings: the AccountList passes the time and the
// auto-ban settings in, under its lock.
//
// An address has at most one list of failures and at most one ban, however many
// failures it sends. Both kinds of entry are also indexed by the time at which they run
// out, so that dropping the stale ones costs O(log n) each and is done in bounded steps
// apart from admission: a client being admitted only looks at its own address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "accounts/ban_list.h"

namespace vemo {

struct AutoBanSettings {
  std::int32_t attempts = 0;         // failures within the span that ban
  std::int32_t spanSeconds = 0;      // the span
  std::int32_t durationMinutes = 0;  // 0 or less: permanent
};

// Whether an address stands banned after a failed login, and how.
enum class BanPlaced { kNone, kTemporary, kPermanent };

class LoginAttemptTracker {
 public:
  // Records one failed login from `ip` at `now`. When the failures within the span reach
  // the attempts, the address is banned: for the duration (a ban it already has starts
  // again) or, with a duration of 0 or less, on `bans` for good. Tells whether the
  // address is under a ban after this failure. Also drops a few stale entries of other
  // addresses, so the tracker never grows by more than the failures that still count.
  BanPlaced recordFailure(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
                          BanList& bans);
  // False when `ip` is under a temporary ban at `now` (the refusal restarts the ban, or
  // turns it permanent when the duration has become 0 or less).
  bool admit(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
             BanList& bans);
  // Places the ban the attempts would place, now, whatever the failures say (a session
  // that reached the attempts on its own).
  BanPlaced ban(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
                BanList& bans);
  // A temporary ban until `expiry` placed elsewhere (another server sharing the store);
  // one already running longer is kept.
  void banUntil(const std::string& ip, std::time_t expiry);
  // Drops up to `limit` failures older than the span and bans past their expiry, oldest
  // first; returns how many it dropped (less than `limit`: nothing stale is left).
  std::size_t expire(std::time_t now, const AutoBanSettings& settings, std::size_t limit);

  std::size_t temporaryBanCount() const { return banExpiry_.size(); }
  std::size_t failedAddressCount() const { return failures_.size(); }
  std::size_t failureCount() const { return failureTotal_; }

 private:
  using TimeIndex = std::set<std::pair<std::time_t, std::string>>;

  // Removes the failures of `entry` that are older than the span; true when none is left.
  bool dropStaleFailures(std::unordered_map<std::string, std::deque<std::time_t>>::iterator entry,
                         std::time_t now, std::int32_t spanSeconds, std::size_t& limit);
  void placeTemporaryBan(const std::string& ip, std::time_t expiry);
  void removeTemporaryBan(const std::string& ip);
  BanPlaced placeBan(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
                     BanList& bans);

  // Failure times per address in order of arrival (at most as many as a ban needs), and
  // every address by the time of its oldest kept failure.
  std::unordered_map<std::string, std::deque<std::time_t>> failures_;
  TimeIndex failureOrder_;
  std::size_t failureTotal_ = 0;
  // Expiry per banned address, and every ban by its expiry.
  std::unordered_map<std::string, std::time_t> banExpiry_;
  TimeIndex banOrder_;
};

}  // namespace vemo
