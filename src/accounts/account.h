// Account: one FTP user with its folders, permission bits, limits and byte totals.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vemo {

// Permission bits of an AccountDirectory (only the low eight bits are used).
inline constexpr std::uint32_t kFileRead = 0x01;
inline constexpr std::uint32_t kFileWrite = 0x02;
inline constexpr std::uint32_t kFileDelete = 0x04;
inline constexpr std::uint32_t kFileAppend = 0x08;
inline constexpr std::uint32_t kDirCreate = 0x10;
inline constexpr std::uint32_t kDirList = 0x20;
inline constexpr std::uint32_t kDirRemove = 0x40;
inline constexpr std::uint32_t kDirSubdirs = 0x80;
// A new directory may read files, list folders, and covers its subfolders.
inline constexpr std::uint32_t kDefaultDirectoryPermissions = kFileRead | kDirList | kDirSubdirs;

inline constexpr std::int32_t kDefaultTimeoutSeconds = 300;

struct AccountDirectory {
  std::string path;  // absolute local folder, no trailing "/" except "/" itself
  std::uint32_t permissions = kDefaultDirectoryPermissions;
  // The folder's quota, for every account that writes into it or below it: at most this
  // many bytes and this many files in the folder and its subfolders; 0 = none.
  std::uint64_t quotaBytes = 0;
  std::uint64_t quotaFiles = 0;

  friend bool operator==(const AccountDirectory&, const AccountDirectory&) = default;
};

// Sessions of one account currently logged in from one address.
struct IpLoginCount {
  std::string ip;
  std::int32_t count = 0;
};

// The running byte totals of an account. Transfer threads add to them without any
// lock, and the AccountList lets the live Account objects of one name share a block
// across a replaceAccounts, so no transfer's bytes are lost by a commit.
struct AccountByteTotals {
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> uploaded{0};
};

// A value type: copying an Account copies the totals' current values into a block of
// its own (a snapshot never shares live totals). An Account that the AccountList has
// handed out is never changed afterwards except through its atomic totals and, under
// the AccountList lock, its login counters; edits replace the object instead, so the
// limits can be read without a lock.
class Account {
 public:
  Account();
  explicit Account(std::string accountName);
  Account(const Account& other);
  Account& operator=(const Account& other);
  ~Account() = default;

  std::string name;
  std::string password;  // empty: no password needed
  std::vector<AccountDirectory> directories;
  std::int32_t ratio = 0;           // N of N:1 download:upload; 0 or less = off
  std::int32_t maxLogins = 0;       // 0 = unlimited
  std::int32_t maxLoginsPerIp = 0;  // 0 = unlimited
  std::int32_t timeoutSeconds = kDefaultTimeoutSeconds;
  std::int32_t maxUploadKBps = 0;    // 0 or less = unlimited
  std::int32_t maxDownloadKBps = 0;  // 0 or less = unlimited
  // Where logins may come from: addresses and CIDR blocks, IPv4 and IPv6, separated by
  // commas (AddressBlocks' form). Empty allowed: from anywhere; a denied one never.
  std::string allowedAddresses;
  std::string deniedAddresses;

  // Run-time login counters: never stored; on a live account read and written only
  // under the AccountList lock (use AccountList::snapshot to look at them).
  std::int32_t loggedInCount = 0;
  std::vector<IpLoginCount> ipLoginCounts;

  // Byte totals (atomic; safe from any thread).
  std::uint64_t bytesDownloaded() const;
  std::uint64_t bytesUploaded() const;
  void addBytesDownloaded(std::uint64_t bytes) const;
  void addBytesUploaded(std::uint64_t bytes) const;
  void setBytesDownloaded(std::uint64_t bytes);
  void setBytesUploaded(std::uint64_t bytes);

  // True when both objects add to the same totals block.
  bool sharesTotalsWith(const Account& other) const { return totals_ == other.totals_; }

 private:
  friend class AccountList;
  void shareTotalsOf(const Account& live) { totals_ = live.totals_; }

  std::shared_ptr<AccountByteTotals> totals_;
};

}  // namespace vemo
