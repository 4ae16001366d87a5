// Add and delete rules for accounts and their folders on a working copy of the list.
#include "accounts/account_edit.h"

#include <algorithm>

namespace vemo {

std::string accountEditMessage(AccountEdit result) {
  switch (result) {
    case AccountEdit::kNameExists:
      return "用户名已经存在!";
    case AccountEdit::kDirectoryExists:
      return "目录已经存在!";
    default:
      return "";
  }
}

AccountEdit addAccountTo(std::vector<Account>& accounts, const std::string& name) {
  if (name.empty()) {
    return AccountEdit::kEmpty;
  }
  // A zero byte would end the name early in the accounts file; no client can send a name
  // with a line end or another control byte in USER, and such a name would break the
  // lines that show it (listings, logs).
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (name.size() > kMaxAccountNameBytes || control) {
    return AccountEdit::kInvalid;
  }
  const bool taken = std::any_of(accounts.begin(), accounts.end(),
                                 [&](const Account& account) { return account.name == name; });
  if (taken) {
    return AccountEdit::kNameExists;
  }
  accounts.emplace_back(name);
  return AccountEdit::kDone;
}

AccountEdit deleteAccountFrom(std::vector<Account>& accounts, const std::string& name) {
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& account) { return account.name == name; });
  if (it == accounts.end()) {
    return AccountEdit::kNotFound;
  }
  accounts.erase(it);
  return AccountEdit::kDone;
}

std::string directoryKey(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    return path;
  }
  return path.substr(slash + 1);
}

AccountEdit addDirectoryTo(Account& account, const std::string& path) {
  if (path.empty()) {
    return AccountEdit::kEmpty;
  }
  if (path.find('\0') != std::string::npos) {
    return AccountEdit::kInvalid;
  }
  const std::string key = directoryKey(path);
  const bool taken =
      std::any_of(account.directories.begin(), account.directories.end(),
                  [&](const AccountDirectory& dir) { return directoryKey(dir.path) == key; });
  if (taken) {
    return AccountEdit::kDirectoryExists;
  }
  account.directories.push_back(AccountDirectory{path, kDefaultDirectoryPermissions});
  return AccountEdit::kDone;
}

AccountEdit removeDirectoryFrom(Account& account, std::size_t index) {
  if (index >= account.directories.size()) {
    return AccountEdit::kNotFound;
  }
  account.directories.erase(account.directories.begin() + static_cast<std::ptrdiff_t>(index));
  return AccountEdit::kDone;
}

}  // namespace vemo
