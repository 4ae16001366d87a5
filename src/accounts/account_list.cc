// AccountList: logins, permissions, replacement of the list, the accounts file and the
// blacklist and auto-ban entry points, all under the list's lock.
#include "accounts/account_list.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "platform/clock.h"

namespace vemo {

namespace {

constexpr std::size_t kNoMatch = 65535;

}  // namespace

AccountList::AccountList(SettingsStore& settings, ServerLog& log)
    : settings_(settings), log_(log) {}

std::time_t AccountList::now() const {
  return clock_ ? clock_() : wallClockSeconds();
}

void AccountList::setClock(std::function<std::time_t()> clock) {
  std::lock_guard hold(lock_);
  clock_ = std::move(clock);
}

void AccountList::setPasswordVerifier(
    std::function<bool(std::string_view, std::string_view)> verifier) {
  verifier_ = std::move(verifier);
}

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

int AccountList::checkLogin(const std::string& name, const std::string* password,
                            const std::string& ip) {
  std::unique_lock hold(lock_);
  std::shared_ptr<Account> account = findLocked(name);
  if (!account) {
    return kLoginRejected;
  }
  if (password == nullptr && !account->password.empty()) {
    return kLoginPasswordRequired;
  }
  // The password is checked without the lock, so that other sessions' logins, permission
  // checks and commits go on meanwhile. An account replaced in between is checked again
  // as it now stands: a new password must be the one that admits.
  while (password != nullptr) {
    hold.unlock();
    if (!verifyPassword(*account, *password)) {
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
  if (account->maxLoginsPerIp > 0 && entry != nullptr && entry->count >= account->maxLoginsPerIp) {
    return kLoginIpLimit;
  }
  ++account->loggedInCount;
  if (entry != nullptr) {
    ++entry->count;
  } else {
    account->ipLoginCounts.push_back(IpLoginCount{ip, 1});
  }
  return kLoginAdmitted;
}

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

std::vector<Account> AccountList::snapshotLocked() const {
  std::vector<Account> copy;
  copy.reserve(accounts_.size());
  for (const auto& account : accounts_) {
    copy.push_back(*account);
  }
  return copy;
}

void AccountList::replaceAccounts(const std::vector<Account>& accounts) {
  std::lock_guard hold(lock_);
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

bool AccountList::loadAccounts(const std::string& path,
                               std::optional<TransferLogMark>* transferMark) {
  // File work and the settings read happen outside the list's lock.
  AccountsFileRead read = readAccountsFile(path, accountsKey(settings_));
  if (read.state == AccountsFileState::kUnreadable) {
    moveUnreadableAccountsFile(path, wallClockSeconds(), log_);
    return false;
  }
  if (read.state != AccountsFileState::kLoaded) {
    return false;
  }
  std::vector<std::shared_ptr<Account>> loaded;
  loaded.reserve(read.image.accounts.size());
  for (const Account& account : read.image.accounts) {
    loaded.push_back(std::make_shared<Account>(account));
  }
  if (transferMark != nullptr) {
    *transferMark = read.image.transferMark;
  }
  std::lock_guard hold(lock_);
  accounts_ = std::move(loaded);
  bans_.clear();
  for (const std::string& ip : read.image.banList) {
    bans_.append(ip);
  }
  return true;
}

bool AccountList::saveAccounts(const std::string& path, TransferLog* transfers) {
  std::vector<Account> accounts;
  std::vector<std::string> bans;
  const auto copy = [&] {
    std::lock_guard hold(lock_);
    accounts = snapshotLocked();
    bans = bans_.entries();
  };
  // Every transfer adds to its account's totals in the same step as its record, so the
  // totals copied here are those of the records before the mark, no more and no fewer.
  std::optional<TransferLogMark> mark;
  if (transfers != nullptr) {
    mark = transfers->markWhile(copy);
  } else {
    copy();
  }
  const std::string image = buildAccountsImage(accounts, bans, mark);
  const std::string key = accountsKey(settings_);
  // A file we cannot read is somebody's data: keep it aside rather than write over it.
  if (readAccountsFile(path, key).state == AccountsFileState::kUnreadable &&
      moveUnreadableAccountsFile(path, wallClockSeconds(), log_).empty()) {
    return false;
  }
  return writeAccountsFile(path, image, key);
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

BanPlaced AccountList::recordFailedLogin(const std::string& ip) {
  std::lock_guard hold(lock_);
  if (!settings_.GetBool(kSettingAutoBan)) {
    return BanPlaced::kNone;
  }
  return tracker_.recordFailure(ip, now(), readAutoBanSettings(), bans_);
}

BanPlaced AccountList::banAddress(const std::string& ip) {
  std::lock_guard hold(lock_);
  if (!settings_.GetBool(kSettingAutoBan)) {
    return BanPlaced::kNone;
  }
  return tracker_.ban(ip, now(), readAutoBanSettings(), bans_);
}

void AccountList::expireAutoBans() {
  // Small batches: a session being admitted meanwhile waits for one batch at most.
  constexpr std::size_t kBatch = 1024;
  for (;;) {
    std::lock_guard hold(lock_);
    if (tracker_.expire(now(), readAutoBanSettings(), kBatch) < kBatch) {
      return;
    }
  }
}

bool AccountList::admitConnection(const std::string& ip) {
  std::lock_guard hold(lock_);
  if (!settings_.GetBool(kSettingAutoBan)) {
    return true;
  }
  return tracker_.admit(ip, now(), readAutoBanSettings(), bans_);
}

}  // namespace vemo
