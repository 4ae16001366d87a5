// AdminSession: one run of a vemo-admin command against an install folder. It loads the
// settings and accounts through the module's own code, holds the install-folder lock
// while a changing command runs, and saves what the command changed.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "admin_command.h"
#include "core/server_core.h"
#include "platform/folder_lock.h"

namespace vemo::admin {

inline constexpr char kAccountsFileName[] = "/VemoFTP.accounts";
inline constexpr char kLockFileName[] = "/VemoFTP.lock";

class AdminSession {
 public:
  explicit AdminSession(AdminEnvironment& environment);
  AdminSession(const AdminSession&) = delete;
  AdminSession& operator=(const AdminSession&) = delete;

  // Finds the install folder and loads the settings (defaults, then the file). A changing
  // command first takes the install-folder lock; false, with the reason on standard
  // error, when a running server holds it.
  bool open(bool changes);

  // Loads the accounts file into the account list. False, with the reason on standard
  // error, when the file exists but cannot be read: nothing may then be written over it.
  bool loadAccounts();
  // A working copy of the accounts, as the users page keeps one.
  std::vector<Account>& accounts() { return accounts_; }
  std::vector<std::string> banList();
  // Commits the working copy to the account list and writes the accounts file.
  bool saveAccounts();
  bool saveSettings();

  const std::string& installFolder() const { return folder_; }
  std::string settingsFile() const { return folder_ + kSettingsFileName; }
  std::string accountsFile() const { return folder_ + kAccountsFileName; }

  // The server's objects without the server: the settings and the account list.
  ServerCore& core() { return core_; }
  SettingsStore& settings() { return core_.settings(); }

  std::ostream& out() { return *environment_.out; }
  std::ostream& err() { return *environment_.err; }
  std::istream& in() { return *environment_.in; }
  bool inIsTerminal() const { return environment_.inIsTerminal; }

  // The account of the working copy with exactly this name, or null with a message.
  Account* findAccount(const std::string& name);

 private:
  AdminEnvironment& environment_;
  ServerCore core_{ServerCore::Mode::kFilesOnly};
  std::string folder_;
  std::unique_ptr<FolderLock> lock_;
  std::vector<Account> accounts_;
  std::vector<std::string> loadedBans_;
  bool changes_ = false;
};

// "vemo-admin: " + text, on one line of standard error.
void reportError(AdminSession& session, const std::string& text);

}  // namespace vemo::admin
