// The add and delete rules of accounts and their folders, applied to a working copy of
// the account list (the users page and the admin tool share them).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "accounts/account.h"

namespace vemo {

enum class AccountEdit {
  kDone,
  kEmpty,            // empty name or path: nothing added, nothing to say
  kNameExists,       // "用户名已经存在!"
  kDirectoryExists,  // "目录已经存在!"
  kInvalid,          // name longer than kMaxAccountNameBytes, or a zero byte in it
  kNotFound,
};

inline constexpr std::size_t kMaxAccountNameBytes = 255;

// The message box text for a result, or "" when there is nothing to show.
std::string accountEditMessage(AccountEdit result);

// Appends a new account with the defaults unless the name is empty or taken.
AccountEdit addAccountTo(std::vector<Account>& accounts, const std::string& name);
// Removes the first account with exactly this name.
AccountEdit deleteAccountFrom(std::vector<Account>& accounts, const std::string& name);

// The duplicate key of a folder: its last path component ("/" for the root itself).
std::string directoryKey(const std::string& path);
// Appends the folder with kDefaultDirectoryPermissions unless the path is empty or
// another folder of the account has the same key.
AccountEdit addDirectoryTo(Account& account, const std::string& path);
// Removes the entry at `index`; the rest keep their order.
AccountEdit removeDirectoryFrom(Account& account, std::size_t index);

}  // namespace vemo
