// ServerCore: construction in start-up order, and the install folder's files.
#include "core/server_core.h"

#include "accounts/accounts_file.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "platform/clock.h"
#include "platform/file_util.h"

namespace vemo {

ServerCore::ServerCore(Mode mode) {
  if (mode == Mode::kWithServer) {
    registry_ = std::make_unique<SessionRegistry>(services_);
    server_ = std::make_unique<FtpServer>(*registry_);
  }
}

void ServerCore::loadInstallFolder(const std::string& folder) {
  // A save killed half-way left its temporary file; nothing is saving now.
  const std::string settingsPath = folder + kSettingsFileName;
  removeLeftoverTemporaryFiles(settingsPath);
  removeLeftoverTemporaryFiles(accountsFilePath(folder));

  applyDefaultSettings(settings_, folder);
  if (loadSettingsFile(settings_, settingsPath) == SettingsFileState::kUnreadable) {
    // Start-up goes on with the defaults; the file is kept for its owner, never saved over.
    const std::time_t now = wallClockSeconds();
    const SettingsFileAside aside = keepSettingsFileAside(settingsPath, now);
    log_.append(logTimestamp(now) + " " + aside.message + "\r\n");
  }
  accounts_.loadAccounts(accountsFilePath(folder));
  // Before the first record of this run is appended.
  transferLog_.repairTornTail(log_, wallClockSeconds());
}

bool ServerCore::saveInstallFolder() {
  const bool accountsSaved = accounts_.saveAccounts(accountsFilePath(installFolder()));
  const bool settingsSaved = saveSettings();
  return accountsSaved && settingsSaved;
}

bool ServerCore::saveSettings() {
  SettingsFileAside aside;
  const bool saved = saveSettingsFile(settings_, installFolder() + kSettingsFileName, &aside);
  if (!aside.message.empty()) {
    log_.append(logTimestamp(wallClockSeconds()) + " " + aside.message + "\r\n");
  }
  return saved;
}

std::string ServerCore::installFolder() {
  return settings_.GetString(kSettingInstallPath);
}

void ServerCore::serialiseCommits(const std::function<void()>& commit) {
  std::lock_guard guard(commitLock_);
  commit();
}

}  // namespace vemo
