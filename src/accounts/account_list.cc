// AccountList: logins, permissions, replacement of the list, the accounts file and the
// blacklist and auto-ban entry points, all under the list's lock.
#include "accounts/account_list.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "accounts/address_rules.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "platform/clock.h"

namespace vemo {

namespace {

// The starting "remaining length" for permissionsFor; any matching folder with a shorter remainder
// replaces it.
constexpr std::size_t kNoMatch = 65535;

}  // namespace

AccountList::AccountList(SettingsStore& settings) : settings_(settings) {}

// Uses the injected clock when one is set, otherwise the wall clock. Every caller shown holds
// lock_, which also guards clock_.
std::time_t AccountList::now() const {
  return clock_ ? clock_() : wallClockSeconds();
}

void AccountList::setClock(std::function<std::time_t()> clock) {
  std::lock_guard hold(lock_);
  clock_ = std::move(clock);
}

// The verifier is consulted only for hashed stored passwords, and only when the login cache has no
// matching entry.
void AccountList::setPasswordVerifier(
    std::function<bool(std::string_view, std::string_view)> verifier) {
  verifier_ = std::move(verifier);
}

// The caller must hold lock_. This is a linear scan that returns the first exact name match. The
// shared pointer keeps the account alive even if replaceAccounts drops it from the list.
std::shared_ptr<Account> AccountList::findLocked(const std::string& name) const {
  for (const auto& account : accounts_) {
    if (account->name == name) {
      return account;
    }
  }
  return nullptr;
}

std::shared_ptr<Account> AccountList::findAccount(const std::string& name) {
  std::lock_guard hold(lock_);
  return findLocked(name);
}

// checkLogin calls this with lock_ released. A stored password that is not a hash is compared
// directly. For a hash, the cache lifetime is first clamped to the range 0 to
// kLoginCacheSecondsMost. Only successful checks are remembered, and the stored hash is part of
// each entry.
bool AccountList::verifyPassword(const Account& account, const std::string& password) {
  const std::string& stored = account.password;
  if (!isPasswordHash(stored)) {
    return passwordMatches(password, stored);  // a reversible password: cheap
  }
  const std::chrono::seconds lifetime(
      std::clamp(settings_.GetInt(kSettingLoginCacheSeconds), 0, kLoginCacheSecondsMost));
  if (loginCache_.remembers(account.name, password, stored, lifetime)) {
    return true;
  }
  const bool matches = verifier_ ? verifier_(password, stored) : passwordMatches(password, stored);
  if (matches) {
    loginCache_.remember(account.name, password, stored, lifetime);
  }
  return matches;
}

// The checks run in order: account exists, password needed, password, address, total limit,
// per-address limit. The counters change only on kLoginAdmitted, and releaseLogin undoes them.
int AccountList::checkLogin(const std::string& name, const std::string* password,
                            const std::string& ip) {
  std::unique_lock hold(lock_);
  std::shared_ptr<Account> account = findLocked(name);
  if (!account) {
    return kLoginRejected;
  }
  // An account with address rules asks for a password from everyone, so that a login
  // from outside them looks like any wrong password, not like a missing account.
  const auto hasRules = [](const Account& held) {
    return !held.allowedAddresses.empty() || !held.deniedAddresses.empty();
  };
  // A null password means the client has not sent one yet. An account with no password and no
  // address rules is admitted without one.
  if (password == nullptr && (!account->password.empty() || hasRules(*account))) {
    return kLoginPasswordRequired;
  }
  // The password is checked without the lock, so that other sessions' logins, permission
  // checks and commits go on meanwhile. An account replaced in between is checked again
  // as it now stands: a new password must be the one that admits.
  while (password != nullptr) {
    // Suppose the password changes from A to B while A is being verified. The next pass then finds
    // the stored strings differ and verifies the same input against B.
    hold.unlock();
    // An account without a password asks for one only for its address rules: any will do.
    const bool anyPassword = account->password.empty() && hasRules(*account);
    if (!anyPassword && !verifyPassword(*account, *password)) {
      return kLoginRejected;
    }
    hold.lock();
    const std::shared_ptr<Account> current = findLocked(name);
    if (!current) {
      return kLoginRejected;
    }
    const bool samePassword = current->password == account->password;
    account = current;
    if (samePassword) {
      break;
    }
  }
  // Address rules and limits are read from the current object, so they apply as of the latest
  // commit.
  if (!addressAdmitted(*account, ip)) {
    return kLoginAddressRefused;
  }
  // With maxLogins 3 and three sessions already counted, a fourth login is refused.
  if (account->maxLogins > 0 && account->loggedInCount >= account->maxLogins) {
    return kLoginAccountLimit;
  }
  IpLoginCount* entry = nullptr;
  for (auto& candidate : account->ipLoginCounts) {
    if (candidate.ip == ip) {
      entry = &candidate;
      break;
    }
  }
  // A missing entry means no sessions from this address yet, so any positive per-address limit
  // admits the first one.
  if (account->maxLoginsPerIp > 0 && entry != nullptr && entry->count >= account->maxLoginsPerIp) {
    return kLoginIpLimit;
  }
  // The counters live on the shared live object; replaceAccounts carries them over to its
  // replacement.
  ++account->loggedInCount;
  if (entry != nullptr) {
    ++entry->count;
  } else {
    account->ipLoginCounts.push_back(IpLoginCount{ip, 1});
  }
  return kLoginAdmitted;
}

// An entry whose count reaches zero stays in ipLoginCounts; an unknown name or address changes
// nothing.
void AccountList::releaseLogin(const std::string& name, const std::string& ip) {
  std::lock_guard hold(lock_);
  const std::shared_ptr<Account> account = findLocked(name);
  if (!account) {
    return;
  }
  // Never below zero: a release after a commit that dropped and re-added the account
  // must not leave it with a negative count that admits more than its limit.
  if (account->loggedInCount > 0) {
    --account->loggedInCount;
  }
  for (auto& entry : account->ipLoginCounts) {
    if (entry.ip == ip) {
      if (entry.count > 0) {
        --entry.count;
      }
      break;
    }
  }
}

// The result comes from the covering folder with the shortest remainder. A folder covers only the
// exact path unless kDirSubdirs is set. An unknown account or an uncovered path yields 0.
std::uint32_t AccountList::permissionsFor(const std::string& name, const std::string& localPath) {
  std::lock_guard hold(lock_);
  const std::shared_ptr<Account> account = findLocked(name);
  if (!account) {
    return 0;
  }
  const std::size_t length = localPath.size();
  std::size_t best = kNoMatch;
  std::uint32_t result = 0;
  for (const AccountDirectory& directory : account->directories) {
    const std::size_t dirLength = directory.path.size();
    // The folder path must be a byte prefix of localPath.
    if (dirLength > length || localPath.compare(0, dirLength, directory.path) != 0) {
      continue;
    }
    // Whole path components only: rights on /srv/ftp must not reach /srv/ftpdata.
    const bool atBoundary = dirLength == length || localPath[dirLength] == '/' ||
                            (dirLength > 0 && directory.path[dirLength - 1] == '/');
    if (!atBoundary) {
      continue;
    }
    const std::size_t rest = length - dirLength;
    // Take folders "/srv" (with subfolders) and "/srv/ftp" (without), and the path "/srv/ftp/a".
    // "/srv/ftp" leaves a remainder of 2 but lacks kDirSubdirs, so "/srv" with a remainder of 6
    // decides.
    if (rest < best && (rest == 0 || (directory.permissions & kDirSubdirs) != 0)) {
      best = rest;
      result = directory.permissions;
    }
  }
  return result;
}

std::vector<Account> AccountList::snapshot() {
  std::lock_guard hold(lock_);
  return snapshotLocked();
}

// The caller must hold lock_. Each element goes through Account's copy constructor, so the
// snapshot's totals never move with live transfers.
std::vector<Account> AccountList::snapshotLocked() const {
  std::vector<Account> copy;
  copy.reserve(accounts_.size());
  for (const auto& account : accounts_) {
    copy.push_back(*account);
  }
  return copy;
}

// Each edited Account becomes a new shared object. Sessions still holding the old objects keep
// them, but through the shared block their transfer bytes still count for the new one.
void AccountList::replaceAccounts(const std::vector<Account>& accounts) {
  std::lock_guard hold(lock_);
  revision_.fetch_add(1, std::memory_order_release);
  std::vector<std::shared_ptr<Account>> fresh;
  fresh.reserve(accounts.size());
  for (const Account& edited : accounts) {
    auto account = std::make_shared<Account>(edited);
    // Only the first account of a name is the live one; a later duplicate starts afresh.
    bool firstOfName = true;
    for (const auto& earlier : fresh) {
      if (earlier->name == account->name) {
        firstOfName = false;
        break;
      }
    }
    // The live object's login counters are carried over. shareTotalsOf then discards the copy's
    // seeded block, so totals in the edited list are ignored here.
    if (const std::shared_ptr<Account> live = firstOfName ? findLocked(account->name) : nullptr) {
      account->loggedInCount = live->loggedInCount;
      account->ipLoginCounts = live->ipLoginCounts;
      account->shareTotalsOf(*live);
    } else {
      account->loggedInCount = 0;
      account->ipLoginCounts.clear();
    }
    fresh.push_back(std::move(account));
  }
  accounts_ = std::move(fresh);
}

// replaceAccounts takes lock_ itself, so the lock is taken again afterwards to write the stored
// totals over the kept live blocks.
void AccountList::replaceContents(const std::vector<Account>& accounts,
                                  const std::vector<std::string>& bans) {
  replaceAccounts(accounts);
  std::lock_guard hold(lock_);
  // The stored totals: a live block kept by replaceAccounts still holds the old figures.
  for (const Account& stored : accounts) {
    if (const std::shared_ptr<Account> live = findLocked(stored.name)) {
      live->setBytesDownloaded(stored.bytesDownloaded());
      live->setBytesUploaded(stored.bytesUploaded());
    }
  }
  bans_.clear();
  for (const std::string& ip : bans) {
    bans_.append(ip);
  }
}

// The accounts and the ban entries are both read under one hold of lock_, so they match each
// other.
void AccountList::copyContents(std::vector<Account>& accounts, std::vector<std::string>& bans) {
  std::lock_guard hold(lock_);
  accounts = snapshotLocked();
  bans = bans_.entries();
}

void AccountList::setTotals(const std::string& name, std::uint64_t downloaded,
                            std::uint64_t uploaded) {
  std::lock_guard hold(lock_);
  if (const std::shared_ptr<Account> live = findLocked(name)) {
    live->setBytesDownloaded(downloaded);
    live->setBytesUploaded(uploaded);
  }
}

bool AccountList::isBanned(const std::string& ip) {
  std::lock_guard hold(lock_);
  return bans_.contains(ip);
}

void AccountList::addBan(const std::string& ip) {
  std::lock_guard hold(lock_);
  bans_.addUnique(ip);
}

void AccountList::removeBan(const std::string& ip) {
  std::lock_guard hold(lock_);
  bans_.removeFirst(ip);
}

std::vector<std::string> AccountList::banList() {
  std::lock_guard hold(lock_);
  return bans_.entries();
}

AutoBanSettings AccountList::readAutoBanSettings() const {
  AutoBanSettings result;
  result.attempts = settings_.GetInt(kSettingAutoBanAttempts);
  result.spanSeconds = settings_.GetInt(kSettingAutoBanSpan);
  result.durationMinutes = settings_.GetInt(kSettingAutoBanDuration);
  return result;
}

// The local tracker decides under lock_. The optional shared count runs afterwards without the
// lock, using a copy of the function so that setSharedFailures may replace it meanwhile.
BanPlaced AccountList::recordFailedLogin(const std::string& ip) {
  AutoBanSettings settings;
  std::time_t when = 0;
  BanPlaced placed = BanPlaced::kNone;
  decltype(shared_.count) count;
  {
    std::lock_guard hold(lock_);
    if (!settings_.GetBool(kSettingAutoBan)) {
      return BanPlaced::kNone;
    }
    settings = readAutoBanSettings();
    when = now();
    placed = tracker_.recordFailure(ip, when, settings, bans_);
    count = shared_.count;
  }
  // The shared count may wait on a database: never under the list's lock.
  if (count) {
    const std::optional<std::int32_t> failures = count(ip, when, settings.spanSeconds);
    // With attempts at 5, the local tracker may place no ban while the shared count reports 5
    // failures. In that case the address is banned here.
    if (placed == BanPlaced::kNone && failures && *failures >= settings.attempts) {
      std::lock_guard hold(lock_);
      placed = tracker_.ban(ip, when, settings, bans_);
    }
  }
  publishBan(ip, placed, when, settings);
  return placed;
}

BanPlaced AccountList::banAddress(const std::string& ip) {
  AutoBanSettings settings;
  std::time_t when = 0;
  BanPlaced placed = BanPlaced::kNone;
  {
    std::lock_guard hold(lock_);
    if (!settings_.GetBool(kSettingAutoBan)) {
      return BanPlaced::kNone;
    }
    settings = readAutoBanSettings();
    when = now();
    placed = tracker_.ban(ip, when, settings, bans_);
  }
  publishBan(ip, placed, when, settings);
  return placed;
}

// publish is fetched under lock_ but called outside it. The expiry is 0 for a permanent ban,
// otherwise when + minutes × 60 in 64-bit arithmetic: when 1000 and 10 minutes give 1600.
void AccountList::publishBan(const std::string& ip, BanPlaced placed, std::time_t when,
                             const AutoBanSettings& settings) {
  std::function<void(const std::string&, std::time_t)> publish;
  {
    std::lock_guard hold(lock_);
    publish = shared_.publish;
  }
  if (placed == BanPlaced::kNone || !publish) {
    return;
  }
  const std::time_t expiry =
      placed == BanPlaced::kPermanent
          ? 0
          : static_cast<std::time_t>(static_cast<std::int64_t>(when) +
                                     static_cast<std::int64_t>(settings.durationMinutes) * 60);
  publish(ip, expiry);
}

// Receives a published ban. An expiry of 0 goes into the permanent list; an expiry already in the
// past is dropped.
void AccountList::placeBan(const std::string& ip, std::time_t expiry) {
  std::lock_guard hold(lock_);
  if (expiry == 0) {
    bans_.addUnique(ip);
  } else if (expiry > now()) {
    tracker_.banUntil(ip, expiry);
  }
}

void AccountList::setSharedFailures(SharedFailures shared) {
  std::lock_guard hold(lock_);
  shared_ = std::move(shared);
}

void AccountList::expireAutoBans() {
  // Small batches: a session being admitted meanwhile waits for one batch at most.
  constexpr std::size_t kBatch = 1024;
  // lock_ is released after each batch. The loop stops at the first batch that expires fewer than
  // kBatch entries.
  for (;;) {
    std::lock_guard hold(lock_);
    if (tracker_.expire(now(), readAutoBanSettings(), kBatch) < kBatch) {
      return;
    }
  }
}

bool AccountList::admitConnection(const std::string& ip) {
  std::lock_guard hold(lock_);
  // With auto-ban off, every address is admitted, without consulting the tracker or the ban list.
  if (!settings_.GetBool(kSettingAutoBan)) {
    return true;
  }
  return tracker_.admit(ip, now(), readAutoBanSettings(), bans_);
}

}  // namespace vemo
