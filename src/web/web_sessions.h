// WebSessions: the logged-in browsers of the web administration, and the lock-out of
// login attempts. A session is a random 256-bit id (the cookie) with its own random CSRF
// token, bound to one administrator; it ends at logout, after `idleSeconds` without a
// request, or when its administrator is gone. Failed logins are counted per address and
// per administrator with the auto-ban tracker of the FTP logins (its own lists: a web
// lock-out never bans an FTP client).
#pragma once

#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "accounts/ban_list.h"
#include "accounts/login_attempt_tracker.h"

namespace vemo {

struct WebSession {
  std::string admin;
  std::string csrf;
  std::time_t lastUse = 0;
};

class WebSessions {
 public:
  static constexpr std::size_t kMaxSessions = 256;

  // `idleSeconds`: a session unused this long is gone. `lockout`: failures that lock an
  // address or an administrator out, within what span, and for how long.
  WebSessions(int idleSeconds, AutoBanSettings lockout)
      : idleSeconds_(idleSeconds), lockout_(lockout) {}

  // A new session for `admin`: its id; empty when no random bytes could be drawn. The
  // oldest session goes when there are kMaxSessions already.
  std::string open(const std::string& admin, std::time_t now);
  // The session of `id`, touched; nothing when there is none or it has run out.
  std::optional<WebSession> use(const std::string& id, std::time_t now);
  void close(const std::string& id);
  std::size_t count();

  // False while `address` or `admin` is locked out.
  bool mayTry(const std::string& address, const std::string& admin, std::time_t now);
  // A failed login: counted against both.
  void failed(const std::string& address, const std::string& admin, std::time_t now);

 private:
  const int idleSeconds_;
  const AutoBanSettings lockout_;
  std::mutex lock_;  // guards sessions_, tracker_, locked_
  std::unordered_map<std::string, WebSession> sessions_;
  LoginAttemptTracker tracker_;
  BanList locked_;  // lock-outs for good (a lock-out duration of 0); never the FTP blacklist
};

// 64 hex digits from 32 random bytes; empty when the system has none.
std::string randomHex32();

}  // namespace vemo
