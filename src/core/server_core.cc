// ServerCore: construction in start-up order, and the install folder's files.
#include "core/server_core.h"

#include "accounts/accounts_file.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "platform/clock.h"

namespace vemo {

ServerCore::ServerCore(Mode mode) {
  if (mode == Mode::kWithServer) {
    registry_ = std::make_unique<SessionRegistry>(services_);
    server_ = std::make_unique<FtpServer>(*registry_);
  }
}

void ServerCore::loadInstallFolder(const std::string& folder) {
  applyDefaultSettings(settings_, folder);
  loadSettingsFile(settings_, folder + kSettingsFileName);
  accounts_.loadAccounts(accountsFilePath(folder));
  // Before the first record of this run is appended.
  transferLog_.repairTornTail(log_, wallClockSeconds());
}

bool ServerCore::saveInstallFolder() {
  const std::string folder = installFolder();
  const bool accountsSaved = accounts_.saveAccounts(accountsFilePath(folder));
  const bool settingsSaved = saveSettingsFile(settings_, folder + kSettingsFileName);
  return accountsSaved && settingsSaved;
}

std::string ServerCore::installFolder() {
  return settings_.GetString(kSettingInstallPath);
}

void ServerCore::serialiseCommits(const std::function<void()>& commit) {
  std::lock_guard guard(commitLock_);
  commit();
}

}  // namespace vemo
