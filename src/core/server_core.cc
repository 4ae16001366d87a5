// ServerCore: construction in start-up order, and the install folder's files.
#include "core/server_core.h"

#include <iostream>
#include "accounts/accounts_file.h"

#include "config/setting_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo {

ServerCore::ServerCore(Mode mode, const MessageBox* messages)
    : services_{settings_, log_, transferLog_,
                accounts_, tls_, messages != nullptr ? *messages : ownMessages_} {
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
    log_.event(fileKeptAsideEvent(aside.message));
  }
  // A bad value costs that one setting, not the file: it takes its default.
  for (const std::string& line : replaceBadSettings(settings_, folder)) {
    log_.append(logTimestamp(wallClockSeconds()) + " " + line + "\r\n");
    std::cerr << "Vemo FTP Server: " << line << '\n';
  }
  // The torn tail first: the totals are brought up to whole records only, and before the
  // first record of this run is appended.
  transferLog_.repairTornTail(log_, wallClockSeconds());
  loadAccounts();
}

bool ServerCore::loadAccounts() {
  std::optional<TransferLogMark> mark;
  if (!accounts_.loadAccounts(accountsFilePath(installFolder()), &mark)) {
    return false;
  }
  const std::string logPath = settings_.GetString(kSettingBinLogPath);
  if (logPath.empty()) {
    return true;  // no transfer log: the totals are those of the last save
  }
  if (!mark) {
    // Saved without a mark (by an earlier version): the file's totals are all there is.
    // The running server saves them with one at once, so a crash from now on loses none.
    if (hasServer()) {
      saveAccounts();
    }
    return true;
  }
  const TransfersAfterMark after = transfersAfterMark(logPath, *mark);
  for (const auto& [name, totals] : after.byUser) {
    if (const std::shared_ptr<Account> account = accounts_.findAccount(name)) {
      account->addBytesDownloaded(totals.downloaded);
      account->addBytesUploaded(totals.uploaded);
    }
  }
  if (after.records > 0 || !after.markFound) {
    std::string line = "Account totals: " + std::to_string(after.records) +
                       " transfers recorded in " + logPath + " after the accounts were saved " +
                       "have been added";
    if (!after.markFound) {
      line += " (the log no longer holds what it held at that save, so all of it was counted)";
      // A mark of the log as it is now: the next start must not count all of it again.
      if (hasServer()) {
        saveAccounts();
      }
    }
    log_.append(logTimestamp(wallClockSeconds()) + " " + line + "\r\n");
  }
  return true;
}

bool ServerCore::saveAccounts() {
  return accounts_.saveAccounts(accountsFilePath(installFolder()), &transferLog_);
}

bool ServerCore::saveInstallFolder() {
  const bool accountsSaved = saveAccounts();
  const bool settingsSaved = saveSettings();
  return accountsSaved && settingsSaved;
}

bool ServerCore::saveSettings() {
  SettingsFileAside aside;
  const bool saved = saveSettingsFile(settings_, installFolder() + kSettingsFileName, &aside);
  // vemo-admin on a stopped server's files writes to no log (the message went to
  // standard error as well).
  if (!aside.message.empty() && hasServer()) {
    log_.append(logTimestamp(wallClockSeconds()) + " " + aside.message + "\r\n");
    log_.event(fileKeptAsideEvent(aside.message));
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
