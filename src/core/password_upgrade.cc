// Passwords hashed on their way in, and an older accounts file's passwords upgraded.
#include "core/password_upgrade.h"

#include <string>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "logs/server_log.h"

namespace vemo {
namespace {

// Empty means no password is needed, and the mark means keep the stored one; neither is hashed,
// and neither is a hash already there.
bool wantsHash(const std::string& password) {
  return !password.empty() && password != kStoredPasswordMark && !isPasswordHash(password);
}

}  // namespace

std::optional<std::size_t> hashNewPasswords(std::vector<Account>& accounts,
                                            SettingsStore& settings) {
  if (settings.GetBool(kSettingReversiblePasswords)) {
    return 0;
  }
  int cost = settings.GetInt(kSettingPasswordHashCost);
  // An out-of-range cost, such as 0 from a store without the defaults, falls back to the default
  // cost.
  if (cost < kPasswordHashCostLeast || cost > kPasswordHashCostMost) {
    cost = kPasswordHashCostDefault;  // missing (a store without the defaults)
  }
  // The hashes are gathered apart so that one failure leaves `accounts` unchanged: with three
  // accounts whose second cannot be hashed, nothing is returned and the first keeps its password
  // too.
  std::vector<std::string> hashes(accounts.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!wantsHash(accounts[i].password)) {
      continue;
    }
    std::optional<std::string> hash = hashPassword(accounts[i].password, cost);
    if (!hash) {
      return std::nullopt;
    }
    hashes[i] = std::move(*hash);
    ++count;
  }
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (!hashes[i].empty()) {
      accounts[i].password = std::move(hashes[i]);
    }
  }
  return count;
}

std::size_t upgradePlaintextPasswords(ServerCore& core) {
  if (!core.hasServer() || core.settings().GetBool(kSettingReversiblePasswords)) {
    return 0;
  }
  const std::vector<Account> loaded = core.accounts().snapshot();
  std::vector<Account> hashed = loaded;
  const std::optional<std::size_t> count = hashNewPasswords(hashed, core.settings());
  // Both a hashing failure and nothing to hash end here, with no save and no log line.
  if (!count || *count == 0) {
    return 0;
  }
  bool saved = false;
  core.serialiseCommits([&] {
    // Start-up runs this before anything else can commit; should a commit have come
    // first, its accounts stand and only passwords still as they were loaded change.
    std::vector<Account> live = core.accounts().snapshot();
    for (Account& account : live) {
      for (std::size_t i = 0; i < loaded.size(); ++i) {
        // `hashed` is a copy of `loaded` in the same order, so index i pairs each account with its
        // hash. Only a password still as loaded is replaced, and an account that needed no hash
        // gets its own password back.
        if (loaded[i].name == account.name && loaded[i].password == account.password) {
          account.password = hashed[i].password;
          break;
        }
      }
    }
    core.accounts().replaceAccounts(live);
    saved = core.saveAccounts();
  });
  const std::string path = accountsFilePath(core.installFolder());
  core.log().append(logTimestamp() + " Passwords: " + std::to_string(*count) +
                    " passwords stored as given in " + path + " were replaced by their hashes" +
                    (saved ? ""
                           : ", but the file could not be written (it is tried again at "
                             "the next save)") +
                    "\r\n");
  // The count is what was hashed from the loaded list, returned even when the save failed.
  return *count;
}

}  // namespace vemo
