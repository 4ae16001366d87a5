// One run of a vemo-admin command: install folder, lock, loading and saving.
#include "admin_session.h"

#include <algorithm>
#include <ostream>

#include "accounts/account_list.h"
#include "accounts/accounts_file.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/file_util.h"

namespace vemo::admin {

// Every message the tool reports goes through here, so each error line starts with the tool's name
// and ends with its own newline.
void reportError(AdminSession& session, const std::string& text) {
  session.err() << "vemo-admin: " << text << "\n";
}

AdminSession::AdminSession(AdminEnvironment& environment) : environment_(environment) {}

// changes_ is recorded first because loadAccounts and banList choose by it between the module's
// account list and the plain file image. After a false return the settings are not loaded, so
// callers must stop there.
bool AdminSession::open(bool changes) {
  changes_ = changes;
  folder_ = environment_.findInstallFolder();
  // An empty folder means the environment could not locate the install; nothing after this, the
  // lock included, is attempted.
  if (folder_.empty()) {
    reportError(*this, "cannot tell where the install folder is");
    return false;
  }
  const std::string lockFile = folder_ + kLockFileName;
  // Only a changing command takes the lock, and lock_ keeps the acquired lock object for as long
  // as the session lives.
  if (changes) {
    // The lock file lives in the folder, which the server itself would create at start.
    makeFolders(folder_);
    lock_ = FolderLock::acquire(lockFile);
    if (lock_ == nullptr) {
      // A failed acquire has two causes, told apart here: someone else holds the lock, or the lock
      // file could not be created at all.
      if (FolderLock::isHeld(lockFile)) {
        reportError(*this,
                    "a running Vemo FTP Server (or another vemo-admin) holds the install "
                    "folder " +
                        folder_ + " (lock file " + lockFile +
                        "). Stop the server before changing anything; nothing was changed.");
      } else {
        reportError(*this, "cannot create the lock file " + lockFile + "; nothing was changed.");
      }
      return false;
    }
  } else if (FolderLock::isHeld(lockFile)) {
    // A read-only command still goes on and returns true; the note only warns that the files may
    // not match the running server.
    err() << "vemo-admin: note: a running server holds " << folder_
          << "; this shows what it last saved.\n";
  }
  // The defaults, then the file, exactly as the module does at start-up.
  applyDefaultSettings(core_.settings(), folder_);
  // The result is not checked, so open succeeds whatever state the settings file is in.
  loadSettingsFile(core_.settings(), settingsFile());
  return true;
}

bool AdminSession::loadAccounts() {
  const std::string path = accountsFile();
  AccountList& list = core_.accounts();
  // The key comes from the settings that open loaded, so open must run first; a wrong AccountsKey
  // shows up here as kUnreadable.
  const AccountsFileRead read = readAccountsFile(path, accountsKey(core_.settings()));
  if (read.state == AccountsFileState::kUnreadable) {
    reportError(*this, "the accounts file " + path +
                           " cannot be read (a wrong \"AccountsKey\" setting, or not an accounts "
                           "file); nothing was changed.");
    return false;
  }
  if (read.state != AccountsFileState::kLoaded) {
    return true;  // no file yet: no accounts
  }
  if (changes_) {
    // The module's own loader, so that what is saved afterwards is what it would save.
    list.loadAccounts(path);
    accounts_ = list.snapshot();
  } else {
    // A read-only run takes the file's own image, its ban list included, and leaves the module's
    // account list untouched.
    accounts_ = read.image.accounts;
    loadedBans_ = read.image.banList;
  }
  return true;
}

std::vector<std::string> AdminSession::banList() {
  // A changing run reads the bans live from the account list, where addBan and removeBan write
  // them; a read-only run returns the copy taken at load.
  return changes_ ? core_.accounts().banList() : loadedBans_;
}

bool AdminSession::saveAccounts() {
  AccountList& list = core_.accounts();
  // The working copy replaces the list's accounts before writing, so edits made through accounts()
  // or findAccount reach the file, while bans are already in the list.
  list.replaceAccounts(accounts_);
  if (!list.saveAccounts(accountsFile())) {
    reportError(*this, "cannot write " + accountsFile() + "; the old file is unchanged.");
    return false;
  }
  return true;
}

bool AdminSession::saveSettings() {
  if (!saveSettingsFile(core_.settings(), settingsFile())) {
    reportError(*this, "cannot write " + settingsFile() + "; the old file is unchanged.");
    return false;
  }
  return true;
}

// Names compare exactly, case included. The returned pointer points into accounts_ and becomes
// invalid once that vector is reassigned or grows.
Account* AdminSession::findAccount(const std::string& name) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [&](const Account& account) { return account.name == name; });
  if (it == accounts_.end()) {
    reportError(*this, "there is no user \"" + name + "\"");
    return nullptr;
  }
  return &*it;
}

}  // namespace vemo::admin
