// Account: value copies with byte totals of their own; atomic totals for live accounts.
#include "accounts/account.h"

#include <utility>

namespace vemo {

// Every constructor gives the Account its own totals block, so totals_ is never null and the byte
// accessors use it without a check.
Account::Account() : totals_(std::make_shared<AccountByteTotals>()) {}

Account::Account(std::string accountName)
    : name(std::move(accountName)), totals_(std::make_shared<AccountByteTotals>()) {}

// The copy gets a new block seeded with the source's current values. A source at 5000 bytes
// downloaded yields a copy at 5000, and later adds to either one do not reach the other.
Account::Account(const Account& other)
    : name(other.name),
      password(other.password),
      directories(other.directories),
      ratio(other.ratio),
      maxLogins(other.maxLogins),
      maxLoginsPerIp(other.maxLoginsPerIp),
      timeoutSeconds(other.timeoutSeconds),
      maxUploadKBps(other.maxUploadKBps),
      maxDownloadKBps(other.maxDownloadKBps),
      allowedAddresses(other.allowedAddresses),
      deniedAddresses(other.deniedAddresses),
      loggedInCount(other.loggedInCount),
      ipLoginCounts(other.ipLoginCounts),
      totals_(std::make_shared<AccountByteTotals>()) {
  totals_->downloaded.store(other.bytesDownloaded());
  totals_->uploaded.store(other.bytesUploaded());
}

Account& Account::operator=(const Account& other) {
  if (this != &other) {
    // Building a full copy first gives the assigned object a totals block of its own rather than
    // the source's. The fields are then moved out of that copy.
    Account copy(other);
    name = std::move(copy.name);
    password = std::move(copy.password);
    directories = std::move(copy.directories);
    ratio = copy.ratio;
    maxLogins = copy.maxLogins;
    maxLoginsPerIp = copy.maxLoginsPerIp;
    timeoutSeconds = copy.timeoutSeconds;
    maxUploadKBps = copy.maxUploadKBps;
    maxDownloadKBps = copy.maxDownloadKBps;
    allowedAddresses = std::move(copy.allowedAddresses);
    deniedAddresses = std::move(copy.deniedAddresses);
    loggedInCount = copy.loggedInCount;
    ipLoginCounts = std::move(copy.ipLoginCounts);
    // The old block is released here; any other Account that shared it keeps it and its figures.
    totals_ = std::move(copy.totals_);
  }
  return *this;
}

std::uint64_t Account::bytesDownloaded() const {
  return totals_->downloaded.load();
}
std::uint64_t Account::bytesUploaded() const {
  return totals_->uploaded.load();
}
// This is const because only the shared block changes, not the Account itself. Unsigned adds wrap
// past 2^64 - 1.
void Account::addBytesDownloaded(std::uint64_t bytes) const {
  totals_->downloaded.fetch_add(bytes);
}
void Account::addBytesUploaded(std::uint64_t bytes) const {
  totals_->uploaded.fetch_add(bytes);
}
// Overwrites the figure for every Account that shares this block.
void Account::setBytesDownloaded(std::uint64_t bytes) {
  totals_->downloaded.store(bytes);
}
void Account::setBytesUploaded(std::uint64_t bytes) {
  totals_->uploaded.store(bytes);
}

}  // namespace vemo
