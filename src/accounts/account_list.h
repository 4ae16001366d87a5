// AccountList: the list of accounts with the IP blacklist and the auto-ban bookkeeping,
// all under one lock. Lock order: this lock, then the settings lock; nothing takes them
// the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"
#include "accounts/ban_list.h"
#include "accounts/login_attempt_tracker.h"
#include "accounts/login_cache.h"

namespace vemo {

// Answers of checkLogin.
inline constexpr int kLoginAdmitted = 0;
inline constexpr int kLoginRejected = 1;  // unknown user or wrong password
inline constexpr int kLoginPasswordRequired = 2;
inline constexpr int kLoginAccountLimit = 3;  // the account's maxLogins reached
inline constexpr int kLoginIpLimit = 4;  // the account's maxLoginsPerIp reached for this address
// The password was right but the address is outside the account's rules: to the client
// and the auto-ban this is a wrong password; only the text log tells them apart.
inline constexpr int kLoginAddressRefused = 5;

class ServerLog;
class SettingsStore;

// Auto-ban across servers that share a store: how many failures of an address the store
// counted within the span (this one included; none when it shares nothing), and the
// telling of a ban this server placed (`expiry` 0: for good). Both are called outside the
// list's lock.
struct SharedFailures {
  std::function<std::optional<std::int32_t>(const std::string& ip, std::time_t now,
                                            std::int32_t spanSeconds)>
      count;
  std::function<void(const std::string& ip, std::time_t expiry)> publish;
};

class AccountList {
 public:
  // Reads the auto-ban and password settings from `settings`. Accounts still held by a
  // session outlive the list.
  explicit AccountList(SettingsStore& settings);
  AccountList(const AccountList&) = delete;
  AccountList& operator=(const AccountList&) = delete;

  // The first account with exactly this name, or null. The account stays valid for as
  // long as the caller holds it, even after it was replaced or deleted; its limits are
  // fixed and its byte totals are atomic, so no lock is needed to use it.
  std::shared_ptr<Account> findAccount(const std::string& name);

  // kLoginAdmitted .. kLoginAddressRefused; a null password means none was given (USER),
  // which an account with address rules answers as one that needs a password. The
  // password is verified without the list's lock (a hash takes milliseconds), and a pair
  // verified against a hash lately is taken from the login cache.
  int checkLogin(const std::string& name, const std::string* password, const std::string& ip);
  // Undoes one admitted login; an account deleted meanwhile is left alone.
  void releaseLogin(const std::string& name, const std::string& ip);
  // The bits of the longest directory that covers `localPath` (whole path components); 0 if none.
  std::uint32_t permissionsFor(const std::string& name, const std::string& localPath);

  // A copy of every account (values; no totals are shared with the live list).
  std::vector<Account> snapshot();
  // Replaces the list. Accounts that still exist (same name) keep their live login
  // counters and byte totals, so running sessions and transfers are not lost.
  void replaceAccounts(const std::vector<Account>& accounts);
  // Grows at every replacement of the accounts, so a reader of their folders can tell that
  // they may have changed without copying them.
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

  // Replaces the accounts and the blacklist by what the store holds: accounts that still
  // exist keep their live login counters and totals block (so running transfers still
  // add to them), and the totals are set to the stored ones.
  void replaceContents(const std::vector<Account>& accounts, const std::vector<std::string>& bans);
  // Copies every account and the blacklist in one step (values, as snapshot()).
  void copyContents(std::vector<Account>& accounts, std::vector<std::string>& bans);
  // Sets the totals of the account of that name (no account: nothing).
  void setTotals(const std::string& name, std::uint64_t downloaded, std::uint64_t uploaded);

  // Blacklist (works whatever "AutoBan" says).
  bool isBanned(const std::string& ip);
  void addBan(const std::string& ip);     // no duplicates
  void removeBan(const std::string& ip);  // the first equal entry
  std::vector<std::string> banList();

  // Auto-ban ("AutoBan", "Attempts", "Span", "Duration" are read at each call).
  // Called after each failed password; tells whether the address stands banned after
  // this failure (always kNone while "AutoBan" is off).
  BanPlaced recordFailedLogin(const std::string& ip);
  // Bans the address now as its failures would (a session that reached "Attempts" on
  // its own); kNone while "AutoBan" is off.
  BanPlaced banAddress(const std::string& ip);
  // False when the address is under an automatic ban (the session then refuses it).
  // Looks at this address only.
  bool admitConnection(const std::string& ip);
  // A ban placed by another server: until `expiry`, or on the blacklist for good when
  // `expiry` is 0. Placed whatever "AutoBan" says here (the placing server's said so).
  void placeBan(const std::string& ip, std::time_t expiry);
  // Where failures are also counted and bans told (the store the owner chose); without
  // it the list's own count decides alone.
  void setSharedFailures(SharedFailures shared);
  // Drops the failures and temporary bans that have run out, a bounded batch at a time
  // with the lock released in between. Called apart from admission (the server's
  // housekeeping); failed logins drop a few on their way too.
  void expireAutoBans();

  // The calendar clock in seconds; tests put their own in. Null restores the real one.
  void setClock(std::function<std::time_t()> clock);
  // What checks a password against a stored hash (passwordMatches); tests put their own in
  // to hold a verification open. Null restores the real one. Set before any login.
  void setPasswordVerifier(std::function<bool(std::string_view, std::string_view)> verifier);

 private:
  std::time_t now() const;
  std::shared_ptr<Account> findLocked(const std::string& name) const;
  std::vector<Account> snapshotLocked() const;
  AutoBanSettings readAutoBanSettings() const;
  // The slow part of a login, run with no lock of the list held.
  bool verifyPassword(const Account& account, const std::string& password);
  // Tells the sharing store of a ban placed here at `when`.
  void publishBan(const std::string& ip, BanPlaced placed, std::time_t when,
                  const AutoBanSettings& settings);

  SettingsStore& settings_;
  std::mutex lock_;  // guards everything below
  LoginAttemptTracker tracker_;
  std::vector<std::shared_ptr<Account>> accounts_;
  BanList bans_;
  std::function<std::time_t()> clock_;
  std::function<bool(std::string_view, std::string_view)> verifier_;  // set before logins
  LoginCache loginCache_;  // its own lock; taken with this one not held
  SharedFailures shared_;  // set before the server starts, then only read
  std::atomic<std::uint64_t> revision_{0};
};

}  // namespace vemo
