// ServerCore: construction in start-up order, and the install folder's files.
#include "core/server_core.h"

#include <unistd.h>

#include <iostream>
#include "accounts/accounts_file.h"

#include "config/setting_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/password_upgrade.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/install_files.h"
#include "store/file_store.h"
#include "store/make_store.h"

namespace vemo {

ServerCore::ServerCore(Mode mode, const MessageBox* messages)
    : store_(std::make_unique<FileStore>(settings_, log_, false)),
      services_{settings_, log_,   store_,
                accounts_, tls_,   messages != nullptr ? *messages : ownMessages_,
                counters_, hooks_, quotas_} {
  store_.setListener(this);
  accounts_.setSharedFailures(SharedFailures{
      [this](const std::string& ip, std::time_t now, std::int32_t spanSeconds) {
        return store_.countFailure(ip, now, spanSeconds);
      },
      [this](const std::string& ip, std::time_t expiry) { store_.publishBan(ip, expiry); }});
  if (mode == Mode::kWithServer) {
    registry_ = std::make_unique<SessionRegistry>(services_);
    server_ = std::make_unique<FtpServer>(*registry_);
  }
}

ServerCore::~ServerCore() {
  // Other nodes' requests on this node's sessions stop first; then the server and its
  // sessions go (members, in reverse), and nothing the store tells from its own thread
  // reaches a core being taken apart.
  store_.leaveCluster();
  server_.reset();
  registry_.reset();
  store_.setListener(nullptr);
  accounts_.setSharedFailures({});
}

std::vector<FolderQuotaUsage> ServerCore::quotaUsage() {
  if (!hasServer()) {
    quotas_.measureNow();
  }
  return quotas_.usage();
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
  chooseStore(true);
  // The file store cuts a torn tail off the transfer log at this first load: the totals
  // are brought up to whole records only, and before the first record of this run.
  loadAccounts();
  upgradePlaintextPasswords(*this);
}

bool ServerCore::chooseStore(bool startUp) {
  StoreChoice choice = makeStore(settings_.GetString(kSettingStore), settings_, log_, startUp);
  store_.choose(std::move(choice.store));
  storeRefusal_ = std::move(choice.error);
  if (storeRefusal_.empty()) {
    if (hasServer()) {
      joinCluster();
    }
    return true;
  }
  if (!startUp) {
    return false;  // vemo-admin says it its own way
  }
  const std::string line = "Store: " + storeRefusal_ + "; the server will not start";
  log_.append(logTimestamp(wallClockSeconds()) + " " + line + "\r\n");
  std::cerr << "Vemo FTP Server: " << line << '\n';
  return false;
}

void ServerCore::joinCluster() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  const std::string listen = settings_.GetString(kSettingListenAddress);
  const std::string address = std::string(host) + " " + (listen.empty() ? "*" : listen) + ":" +
                              std::to_string(settings_.GetInt(kSettingPort));
  // Another node's administrator's request on one of this node's sessions: the same
  // actions as this node's own administrators'.
  store_.joinCluster(
      address,
      [this](std::uint32_t sessionId, const std::string& action) -> std::optional<std::string> {
        if (action == "kick") {
          if (actions::kickSession(*this, sessionId).outcome == actions::Outcome::kNoSession) {
            return std::nullopt;
          }
          return std::string("disconnected");
        }
        if (action == "ban") {
          const actions::Result result = actions::banSession(*this, sessionId);
          if (result.outcome == actions::Outcome::kNoSession) {
            return std::nullopt;
          }
          return std::string(result.outcome == actions::Outcome::kDone ? "saved " : "unsaved ") +
                 result.detail;
        }
        return std::nullopt;
      });
}

bool ServerCore::loadAccounts() {
  const StoreLoad loaded = store_.load();
  if (loaded.state != StoreState::kLoaded) {
    return false;
  }
  accounts_.replaceContents(loaded.contents.accounts, loaded.contents.bans);
  if (loaded.rewrite && hasServer()) {
    saveAccounts();
  }
  return true;
}

bool ServerCore::saveAccounts() {
  return store_.save(accounts_).ok;
}

void ServerCore::storeContentsChanged(const StoreContents& contents) {
  accounts_.replaceContents(contents.accounts, contents.bans);
}

void ServerCore::storeTotalsChanged(const std::string& name, std::uint64_t downloaded,
                                    std::uint64_t uploaded) {
  accounts_.setTotals(name, downloaded, uploaded);
}

void ServerCore::storeBanPlaced(const std::string& ip, std::time_t expiry) {
  accounts_.placeBan(ip, expiry);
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
