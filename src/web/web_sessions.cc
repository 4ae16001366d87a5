// The web administration's sessions and login lock-out.
#include "web/web_sessions.h"

#include <openssl/rand.h>

namespace vemo {

// High nibble first, so each byte gives two lowercase digits: a byte 0xA7 adds "a" and then "7".
std::string randomHex32() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return "";
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Both random values are drawn before the lock is taken, so a slow random source never holds up
// other session calls. If either one comes back empty, the call returns before any session is
// added.
std::string WebSessions::open(const std::string& admin, std::time_t now) {
  std::string id = randomHex32();
  std::string csrf = randomHex32();
  if (id.empty() || csrf.empty()) {
    return "";
  }
  std::lock_guard<std::mutex> guard(lock_);
  // At the cap, the least recently used session is evicted. The empty-key test makes the first
  // entry the starting candidate, so the 0 in oldestUse never wins on its own. On a tie, the entry
  // the map iterates first is kept as the candidate.
  if (sessions_.size() >= kMaxSessions) {
    std::string oldest;
    std::time_t oldestUse = 0;
    for (const auto& [key, session] : sessions_) {
      if (oldest.empty() || session.lastUse < oldestUse) {
        oldest = key;
        oldestUse = session.lastUse;
      }
    }
    sessions_.erase(oldest);
  }
  sessions_[id] = WebSession{admin, std::move(csrf), now};
  return id;
}

std::optional<WebSession> WebSessions::use(const std::string& id, std::time_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) {
    return std::nullopt;
  }
  // With idleSeconds_ 900, a session last used at 1000 still answers at 1899 but is erased at
  // 1900. An expired session is removed here, on its next lookup, not in the background.
  if (now - found->second.lastUse >= idleSeconds_) {
    sessions_.erase(found);
    return std::nullopt;
  }
  // The timestamp is refreshed before the copy is made, so the returned WebSession already carries
  // `now`. It is a copy, so its fields stay stable after the lock drops.
  found->second.lastUse = now;
  return found->second;
}

void WebSessions::close(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  sessions_.erase(id);
}

std::size_t WebSessions::count() {
  std::lock_guard<std::mutex> guard(lock_);
  return sessions_.size();
}

bool WebSessions::mayTry(const std::string& address, const std::string& admin, std::time_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::string byAddress = "address " + address;
  const std::string byAdmin = "admin " + admin;
  // Each key is checked against the permanent lock list before the tracker is asked. The two
  // results are computed in separate statements, so the administrator key still reaches the
  // tracker when the address is refused.
  const bool addressFree =
      !locked_.contains(byAddress) && tracker_.admit(byAddress, now, lockout_, locked_);
  const bool adminFree =
      !locked_.contains(byAdmin) && tracker_.admit(byAdmin, now, lockout_, locked_);
  tracker_.expire(now, lockout_, 64);
  return addressFree && adminFree;
}

void WebSessions::failed(const std::string& address, const std::string& admin, std::time_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  // Every failure counts against both keys. The "address " and "admin " prefixes keep an address
  // and an administrator name with the same text from sharing one count.
  tracker_.recordFailure("address " + address, now, lockout_, locked_);
  tracker_.recordFailure("admin " + admin, now, lockout_, locked_);
}

}  // namespace vemo
