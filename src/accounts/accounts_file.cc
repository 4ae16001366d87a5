// The accounts file: building and parsing the plaintext image, the cipher around it,
// and the file itself (0600, atomic replace, unreadable files kept aside).
#include "accounts/accounts_file.h"

#include <cstdio>
#include <iostream>

#include "accounts/blowfish.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/journal.h"
#include "logs/server_log.h"
#include "platform/file_system.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo {

namespace {

constexpr mode_t kAccountsFileMode = 0600;
// Starts the trailer after the blacklist that holds the transfer log mark ("TLMK"); the
// zero padding can never read as it.
constexpr std::uint32_t kTransferMarkTag = 0x4B4D4C54;
// The accounts' address rules, after the mark: a count, then for each account that has
// rules its place in the list and its allowed and denied lists. A reader that does not
// know the tag stops there, as at padding, and loads the accounts without rules.
constexpr std::uint32_t kAddressRulesTag = 0x52444441;
// Starts the trailer that holds the folders' quotas ("FQTA"), after the mark when there is
// one: readers that know only the mark stop before it and load the folders without quotas.
constexpr std::uint32_t kFolderQuotaTag = 0x41545146;

void putU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

void putI32(std::string& out, std::int32_t value) {
  putU32(out, static_cast<std::uint32_t>(value));
}

void putU64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A string is its bytes and one zero byte. A zero byte inside would end it early and
// shift every later field, so the string is cut there and the image stays well-formed.
void putString(std::string& out, const std::string& text) {
  out.append(text.c_str());
  out.push_back('\0');
}

// Reads fields off the image; every read checks the bytes left first.
class ImageReader {
 public:
  explicit ImageReader(std::string_view data) : data_(data) {}

  bool u32(std::uint32_t& value) {
    if (data_.size() - at_ < 4) {
      return false;
    }
    value = 0;
    for (int i = 3; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(data_[at_ + static_cast<std::size_t>(i)]);
    }
    at_ += 4;
    return true;
  }

  bool i32(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!u32(raw)) {
      return false;
    }
    value = static_cast<std::int32_t>(raw);
    return true;
  }

  bool u64(std::uint64_t& value) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    if (!u32(low) || !u32(high)) {
      return false;
    }
    value = (static_cast<std::uint64_t>(high) << 32) | low;
    return true;
  }

  bool string(std::string& value) {
    const auto end = data_.find('\0', at_);
    if (end == std::string_view::npos) {
      return false;
    }
    value.assign(data_.substr(at_, end - at_));
    at_ = end + 1;
    return true;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

bool readAccount(ImageReader& reader, Account& account) {
  std::int32_t directoryCount = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t uploaded = 0;
  if (!reader.string(account.name) || !reader.string(account.password) ||
      !reader.i32(account.maxLogins) || !reader.i32(account.maxLoginsPerIp) ||
      !reader.i32(account.timeoutSeconds) || !reader.i32(account.maxUploadKBps) ||
      !reader.i32(account.maxDownloadKBps) || !reader.i32(account.ratio) ||
      !reader.u64(downloaded) || !reader.u64(uploaded) || !reader.i32(directoryCount)) {
    return false;
  }
  account.setBytesDownloaded(downloaded);
  account.setBytesUploaded(uploaded);
  account.loggedInCount = 0;
  account.ipLoginCounts.clear();
  for (std::int32_t i = 0; i < directoryCount; ++i) {
    AccountDirectory directory;
    if (!reader.string(directory.path) || !reader.u32(directory.permissions)) {
      return false;
    }
    account.directories.push_back(std::move(directory));
  }
  return true;
}

// The address rules' trailer: a rule for an account that is not there is a damaged file.
bool readAddressRules(ImageReader& reader, std::vector<Account>& accounts) {
  std::uint32_t count = 0;
  if (!reader.u32(count)) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t index = 0;
    std::string allowed;
    std::string denied;
    if (!reader.u32(index) || index >= accounts.size() || !reader.string(allowed) ||
        !reader.string(denied)) {
      return false;
    }
    accounts[index].allowedAddresses = std::move(allowed);
    accounts[index].deniedAddresses = std::move(denied);
  }
  return true;
}

// The quota trailer: a count, then per folder with a quota its account's and its own
// index and the two limits. An index that names no folder means a damaged image.
bool readFolderQuotas(ImageReader& reader, std::vector<Account>& accounts) {
  std::uint32_t count = 0;
  if (!reader.u32(count)) {
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t accountIndex = 0;
    std::uint32_t folderIndex = 0;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    if (!reader.u32(accountIndex) || !reader.u32(folderIndex) || !reader.u64(bytes) ||
        !reader.u64(files) || accountIndex >= accounts.size() ||
        folderIndex >= accounts[accountIndex].directories.size()) {
      return false;
    }
    AccountDirectory& directory = accounts[accountIndex].directories[folderIndex];
    directory.quotaBytes = bytes;
    directory.quotaFiles = files;
  }
  return true;
}

}  // namespace

std::string buildAccountsImage(const std::vector<Account>& accounts,
                               const std::vector<std::string>& banList,
                               const std::optional<TransferLogMark>& transferMark) {
  std::string image;
  putU32(image, kAccountsVersionMark);
  putU32(image, static_cast<std::uint32_t>(accounts.size()));
  for (const Account& account : accounts) {
    putString(image, account.name);
    putString(image, account.password);
    putI32(image, account.maxLogins);
    putI32(image, account.maxLoginsPerIp);
    putI32(image, account.timeoutSeconds);
    putI32(image, account.maxUploadKBps);
    putI32(image, account.maxDownloadKBps);
    putI32(image, account.ratio);
    putU64(image, account.bytesDownloaded());
    putU64(image, account.bytesUploaded());
    putU32(image, static_cast<std::uint32_t>(account.directories.size()));
    for (const AccountDirectory& directory : account.directories) {
      putString(image, directory.path);
      putU32(image, directory.permissions);
    }
  }
  putU32(image, static_cast<std::uint32_t>(banList.size()));
  for (const std::string& ip : banList) {
    putString(image, ip);
  }
  if (transferMark) {
    putU32(image, kTransferMarkTag);
    putU64(image, transferMark->length);
    putU64(image, transferMark->fingerprint);
  }
  std::uint32_t withRules = 0;
  for (const Account& account : accounts) {
    withRules += account.allowedAddresses.empty() && account.deniedAddresses.empty() ? 0 : 1;
  }
  if (withRules > 0) {
    putU32(image, kAddressRulesTag);
    putU32(image, withRules);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      if (!accounts[i].allowedAddresses.empty() || !accounts[i].deniedAddresses.empty()) {
        putU32(image, static_cast<std::uint32_t>(i));
        putString(image, accounts[i].allowedAddresses);
        putString(image, accounts[i].deniedAddresses);
      }
    }
  }
  std::uint32_t quotas = 0;
  for (const Account& account : accounts) {
    for (const AccountDirectory& directory : account.directories) {
      quotas += directory.quotaBytes != 0 || directory.quotaFiles != 0 ? 1 : 0;
    }
  }
  if (quotas > 0) {
    putU32(image, kFolderQuotaTag);
    putU32(image, quotas);
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const std::vector<AccountDirectory>& directories = accounts[a].directories;
      for (std::size_t d = 0; d < directories.size(); ++d) {
        if (directories[d].quotaBytes != 0 || directories[d].quotaFiles != 0) {
          putU32(image, static_cast<std::uint32_t>(a));
          putU32(image, static_cast<std::uint32_t>(d));
          putU64(image, directories[d].quotaBytes);
          putU64(image, directories[d].quotaFiles);
        }
      }
    }
  }
  return image;
}

std::optional<AccountsImage> parseAccountsImage(std::string_view image) {
  ImageReader reader(image);
  std::uint32_t mark = 0;
  if (!reader.u32(mark) || mark != kAccountsVersionMark) {
    return std::nullopt;
  }
  AccountsImage result;
  std::int32_t accountCount = 0;
  if (!reader.i32(accountCount)) {
    return std::nullopt;
  }
  for (std::int32_t i = 0; i < accountCount; ++i) {
    Account account;
    if (!readAccount(reader, account)) {
      return std::nullopt;
    }
    result.accounts.push_back(std::move(account));
  }
  std::int32_t banCount = 0;
  if (!reader.i32(banCount)) {
    return std::nullopt;
  }
  for (std::int32_t i = 0; i < banCount; ++i) {
    std::string ip;
    if (!reader.string(ip)) {
      return std::nullopt;
    }
    result.banList.push_back(std::move(ip));
  }
  // The tagged trailers; zero padding (or a tag unknown here) ends them.
  std::uint32_t tag = 0;
  while (reader.u32(tag)) {
    if (tag == kTransferMarkTag && !result.transferMark) {
      TransferLogMark transferMark;
      if (!reader.u64(transferMark.length) || !reader.u64(transferMark.fingerprint)) {
        break;
      }
      result.transferMark = transferMark;
    } else if (tag == kAddressRulesTag) {
      if (!readAddressRules(reader, result.accounts)) {
        return std::nullopt;
      }
    } else if (tag == kFolderQuotaTag) {
      if (!readFolderQuotas(reader, result.accounts)) {
        return std::nullopt;
      }
    } else {
      break;
    }
  }
  return result;
}

std::string encryptAccountsImage(std::string_view image, std::string_view key) {
  std::string padded(image);
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  return Blowfish(key).encryptEcb(padded);
}

std::optional<std::string> decryptAccountsData(std::string_view data, std::string_view key) {
  if (data.empty() || data.size() % 8 != 0) {
    return std::nullopt;
  }
  return Blowfish(key).decryptEcb(data);
}

std::string accountsFilePath(const std::string& installFolder) {
  return installFolder + kAccountsFileName;
}

std::string accountsKey(SettingsStore& settings) {
  std::string key = settings.GetString(kSettingAccountsKey);
  if (key.empty()) {
    return std::string(kBuiltInAccountsKey);
  }
  return key;
}

AccountsFileRead readAccountsFile(const std::string& path, std::string_view key) {
  AccountsFileRead result;
  if (!pathExists(path)) {
    return result;
  }
  result.state = AccountsFileState::kUnreadable;
  if (!isRegularFile(path)) {
    return result;
  }
  const std::optional<std::string> plain = decryptAccountsData(readFileFrom(path, 0), key);
  if (!plain) {
    return result;
  }
  std::optional<AccountsImage> image = parseAccountsImage(*plain);
  if (!image) {
    return result;
  }
  result.state = AccountsFileState::kLoaded;
  result.image = std::move(*image);
  return result;
}

bool writeAccountsFile(const std::string& path, std::string_view image, std::string_view key) {
  return replaceFileAtomically(path, encryptAccountsImage(image, key), kAccountsFileMode);
}

std::string moveUnreadableAccountsFile(const std::string& path, std::time_t now, ServerLog& log) {
  const std::string aside = moveAside(path, "unreadable", now);
  const std::string line =
      aside.empty()
          ? "Accounts file " + path + " could not be read and could not be moved aside"
          : "Accounts file " + path + " could not be read (wrong key or damaged); kept as " + aside;
  log.append(logTimestamp(now) + " " + line + "\r\n");
  log.event(fileKeptAsideEvent(line));
  std::cerr << "Vemo FTP Server: " << line << '\n';
  return aside;
}

}  // namespace vemo
