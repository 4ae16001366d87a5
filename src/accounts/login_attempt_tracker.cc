// LoginAttemptTracker: counts failed logins within the span and places the bans.
#include "accounts/login_attempt_tracker.h"

#include <algorithm>

namespace vemo {

namespace {

// Stale entries that each failure drops on its way: more than it adds, so that the
// tracker shrinks back by itself once an attack is over, even without a sweep.
constexpr std::size_t kExpiredPerFailure = 4;

// now + minutes, in 64 bits so that a huge "Duration" cannot wrap into the past.
std::time_t banExpiry(std::time_t now, std::int32_t minutes) {
  return static_cast<std::time_t>(static_cast<std::int64_t>(now) +
                                  static_cast<std::int64_t>(minutes) * 60);
}

// A failure at `time` no longer counts at `now` (exactly "Span" seconds later it does).
bool isStale(std::time_t time, std::time_t now, std::int32_t spanSeconds) {
  return static_cast<std::int64_t>(time) + spanSeconds < static_cast<std::int64_t>(now);
}

// How many failures of one address are worth keeping: the attempts that ban (one at least).
std::size_t keptFailures(const AutoBanSettings& settings) {
  return static_cast<std::size_t>(std::max<std::int32_t>(settings.attempts, 1));
}

}  // namespace

bool LoginAttemptTracker::dropStaleFailures(
    std::unordered_map<std::string, std::deque<std::time_t>>::iterator entry, std::time_t now,
    std::int32_t spanSeconds, std::size_t& limit) {
  std::deque<std::time_t>& times = entry->second;
  const std::time_t oldest = times.front();
  while (!times.empty() && limit > 0 && isStale(times.front(), now, spanSeconds)) {
    times.pop_front();
    --failureTotal_;
    --limit;
  }
  if (!times.empty() && times.front() == oldest) {
    return false;
  }
  failureOrder_.erase({oldest, entry->first});
  if (times.empty()) {
    failures_.erase(entry);
    return true;
  }
  failureOrder_.emplace(times.front(), entry->first);
  return false;
}

void LoginAttemptTracker::placeTemporaryBan(const std::string& ip, std::time_t expiry) {
  auto [entry, added] = banExpiry_.try_emplace(ip, expiry);
  if (!added) {
    banOrder_.erase({entry->second, ip});
    entry->second = expiry;
  }
  banOrder_.emplace(expiry, ip);
}

void LoginAttemptTracker::removeTemporaryBan(const std::string& ip) {
  const auto entry = banExpiry_.find(ip);
  if (entry != banExpiry_.end()) {
    banOrder_.erase({entry->second, ip});
    banExpiry_.erase(entry);
  }
}

BanPlaced LoginAttemptTracker::placeBan(const std::string& ip, std::time_t now,
                                        const AutoBanSettings& settings, BanList& bans) {
  if (settings.durationMinutes <= 0) {
    bans.addUnique(ip);
    removeTemporaryBan(ip);
    return BanPlaced::kPermanent;
  }
  placeTemporaryBan(ip, banExpiry(now, settings.durationMinutes));
  return BanPlaced::kTemporary;
}

void LoginAttemptTracker::banUntil(const std::string& ip, std::time_t expiry) {
  const auto entry = banExpiry_.find(ip);
  if (entry == banExpiry_.end() || entry->second < expiry) {
    placeTemporaryBan(ip, expiry);
  }
}

BanPlaced LoginAttemptTracker::ban(const std::string& ip, std::time_t now,
                                   const AutoBanSettings& settings, BanList& bans) {
  return placeBan(ip, now, settings, bans);
}

BanPlaced LoginAttemptTracker::recordFailure(const std::string& ip, std::time_t now,
                                             const AutoBanSettings& settings, BanList& bans) {
  expire(now, settings, kExpiredPerFailure);

  auto entry = failures_.find(ip);
  if (entry != failures_.end()) {
    std::size_t unlimited = entry->second.size();
    if (dropStaleFailures(entry, now, settings.spanSeconds, unlimited)) {
      entry = failures_.end();
    }
  }
  if (entry == failures_.end()) {
    entry = failures_.try_emplace(ip).first;
  }
  std::deque<std::time_t>& kept = entry->second;
  if (!kept.empty()) {
    failureOrder_.erase({kept.front(), ip});
  }
  kept.push_back(now);
  ++failureTotal_;
  // Only the newest failures can decide a ban; older ones would merely age out later.
  while (kept.size() > keptFailures(settings)) {
    kept.pop_front();
    --failureTotal_;
  }
  failureOrder_.emplace(kept.front(), ip);

  if (static_cast<std::int64_t>(kept.size()) >= settings.attempts) {
    return placeBan(ip, now, settings, bans);
  }
  if (bans.contains(ip)) {
    return BanPlaced::kPermanent;
  }
  const auto banned = banExpiry_.find(ip);
  if (banned != banExpiry_.end() && banned->second >= now) {
    return BanPlaced::kTemporary;
  }
  return BanPlaced::kNone;
}

bool LoginAttemptTracker::admit(const std::string& ip, std::time_t now,
                                const AutoBanSettings& settings, BanList& bans) {
  const auto found = banExpiry_.find(ip);
  if (found == banExpiry_.end()) {
    return true;
  }
  if (found->second < now) {
    removeTemporaryBan(ip);  // over; the sweep would have dropped it too
    return true;
  }
  if (settings.durationMinutes > 0) {
    // Each refused attempt restarts the ban.
    placeTemporaryBan(ip, banExpiry(now, settings.durationMinutes));
    return false;
  }
  // The duration became permanent while the ban was pending.
  bans.addUnique(ip);
  removeTemporaryBan(ip);
  return false;
}

std::size_t LoginAttemptTracker::expire(std::time_t now, const AutoBanSettings& settings,
                                        std::size_t limit) {
  std::size_t left = limit;
  while (left > 0 && !failureOrder_.empty() &&
         isStale(failureOrder_.begin()->first, now, settings.spanSeconds)) {
    const auto entry = failures_.find(failureOrder_.begin()->second);
    if (entry == failures_.end()) {
      failureOrder_.erase(failureOrder_.begin());  // never happens: the two agree
      continue;
    }
    dropStaleFailures(entry, now, settings.spanSeconds, left);
  }
  while (left > 0 && !banOrder_.empty() && banOrder_.begin()->first < now) {
    banExpiry_.erase(banOrder_.begin()->second);
    banOrder_.erase(banOrder_.begin());
    --left;
  }
  return limit - left;
}

}  // namespace vemo
