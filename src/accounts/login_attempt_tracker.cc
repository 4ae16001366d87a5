// LoginAttemptTracker: counts failed logins within the span and places the bans.
#include "accounts/login_attempt_tracker.h"

#include <cstdint>

namespace vemo {

namespace {

// now + minutes, in 64 bits so that a huge "Duration" cannot wrap into the past.
std::time_t banExpiry(std::time_t now, std::int32_t minutes) {
  return static_cast<std::time_t>(static_cast<std::int64_t>(now) +
                                  static_cast<std::int64_t>(minutes) * 60);
}

}  // namespace

BanPlaced LoginAttemptTracker::recordFailure(const std::string& ip, std::time_t now,
                                             const AutoBanSettings& settings, BanList& bans) {
  failed_.push_back(FailedLogin{now, ip});
  std::int32_t count = 0;
  for (auto it = failed_.begin(); it != failed_.end();) {
    if (static_cast<std::int64_t>(it->time) + settings.spanSeconds <
        static_cast<std::int64_t>(now)) {
      it = failed_.erase(it);
      continue;
    }
    if (it->ip == ip) {
      ++count;
    }
    ++it;
  }
  if (count < settings.attempts) {
    return BanPlaced::kNone;
  }
  if (settings.durationMinutes <= 0) {
    bans.append(ip);
    return BanPlaced::kPermanent;
  }
  temporary_.push_back(TemporaryBan{banExpiry(now, settings.durationMinutes), ip});
  return BanPlaced::kTemporary;
}

bool LoginAttemptTracker::admit(const std::string& ip, std::time_t now,
                                const AutoBanSettings& settings, BanList& bans) {
  auto found = temporary_.begin();
  while (found != temporary_.end()) {
    if (found->expiry < now) {
      found = temporary_.erase(found);
    } else if (found->ip == ip) {
      break;
    } else {
      ++found;
    }
  }
  if (found == temporary_.end()) {
    return true;
  }
  if (settings.durationMinutes > 0) {
    // Each refused attempt restarts the ban.
    found->expiry = banExpiry(now, settings.durationMinutes);
    return false;
  }
  // The duration became permanent while the ban was pending.
  if (bans.contains(ip)) {
    return false;
  }
  bans.append(ip);
  temporary_.erase(found);
  return false;
}

}  // namespace vemo
