// LoginAttemptTracker: failed logins per address and the temporary bans they cause.
// Not locked itself and reads no settings: the AccountList passes the time and the
// auto-ban settings in, under its lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "accounts/ban_list.h"

namespace vemo {

struct AutoBanSettings {
  std::int32_t attempts = 0;         // failures within the span that ban
  std::int32_t spanSeconds = 0;      // the span
  std::int32_t durationMinutes = 0;  // 0 or less: permanent
};

enum class BanPlaced { kNone, kTemporary, kPermanent };

class LoginAttemptTracker {
 public:
  struct FailedLogin {
    std::time_t time = 0;
    std::string ip;
  };
  struct TemporaryBan {
    std::time_t expiry = 0;  // the ban holds while now <= expiry
    std::string ip;
  };

  // Records one failed login from `ip` at `now`; a ban that this failure triggers is
  // placed here (a permanent one on `bans`).
  BanPlaced recordFailure(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
                          BanList& bans);
  // False when `ip` is under a temporary ban at `now` (the refusal restarts the ban, or
  // turns it permanent when the duration has become 0 or less).
  bool admit(const std::string& ip, std::time_t now, const AutoBanSettings& settings,
             BanList& bans);

  const std::vector<FailedLogin>& failedLogins() const { return failed_; }
  const std::vector<TemporaryBan>& temporaryBans() const { return temporary_; }

 private:
  std::vector<FailedLogin> failed_;
  std::vector<TemporaryBan> temporary_;
};

}  // namespace vemo
