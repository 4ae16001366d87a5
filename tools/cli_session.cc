// One run of a vemo-admin command: the running module or the files, lock, loading and
// saving.
#include "cli_session.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "accounts/account_list.h"
#include "accounts/accounts_file.h"
#include "config/setting_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/admin_actions.h"
#include "core/admin_protocol.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo::admin {
namespace {

// Pause between attempts to take the install-folder lock; environment_.lockWaitMs bounds the total
// wait.
constexpr int kLockRetryMs = 100;

// Linear search for the first exact name. The pointer points into `accounts` and is valid only
// while that vector is not changed.
const Account* accountNamed(const std::vector<Account>& accounts, const std::string& name) {
  auto it = std::find_if(accounts.begin(), accounts.end(),
                         [&](const Account& account) { return account.name == name; });
  return it == accounts.end() ? nullptr : &*it;
}

// The same lookup for setting records, matched by exact name.
const Setting* settingNamed(const std::vector<Setting>& records, const std::string& name) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Setting& record) { return record.name == name; });
  return it == records.end() ? nullptr : &*it;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void reportError(CliSession& session, const std::string& text) {
  session.err() << "vemo-admin: " << text << "\n";
}

CliSession::CliSession(AdminEnvironment& environment) : environment_(environment) {}

// Unlike locate(), it neither stores the folder in folder_ nor loads anything, so each call asks
// the environment again.
std::string CliSession::findInstallFolder() {
  std::string folder = environment_.findInstallFolder();
  if (folder.empty()) {
    reportError(*this, "cannot tell where the install folder is");
  }
  return folder;
}

// Runs its work once per session: after folder_ is set, later calls return true at once, so the
// settings are loaded only once. Defaults come first, then the file overrides them, then
// replaceBadSettings.
bool CliSession::locate() {
  if (!folder_.empty()) {
    return true;
  }
  folder_ = environment_.findInstallFolder();
  if (folder_.empty()) {
    reportError(*this, "cannot tell where the install folder is");
    return false;
  }
  // The defaults, then the file, exactly as the module does at start-up.
  applyDefaultSettings(core_.settings(), folder_);
  // When the file cannot be read, the core keeps the defaults just applied, and the command goes
  // on with them.
  if (loadSettingsFile(core_.settings(), settingsFile()) == SettingsFileState::kUnreadable) {
    err() << "vemo-admin: note: the settings file " << settingsFile()
          << " cannot be read (no header, or not text); the defaults are "
             "shown, and nothing is written over it.\n";
  }
  // Said only when the files are what the command works on (a running server has its own).
  fileNotes_ = replaceBadSettings(core_.settings(), folder_);
  // Two candidate channel paths: the one the loaded settings name, and the default computed for
  // this folder. exchange() falls back from the first to the second.
  channelPath_ = core_.settings().GetString(kSettingAdminSocket);
  for (const DefaultSetting& entry : defaultSettings()) {
    if (std::string(entry.name) == kSettingAdminSocket) {
      defaultChannelPath_ = defaultStringValue(entry, folder_);
    }
  }
  return true;
}

// With an empty AdminSocket no connection is tried, and the result keeps the preset reason. The
// default path is tried only when nobody answered at the configured one and the two paths differ.
// If anything is reached there, even a refusal or a failure, channelPath_ switches to it for later
// requests and messages. For example, the file names a new socket the running module has not
// picked up yet.
ChannelExchange CliSession::exchange(const Fields& request,
                                     const std::optional<std::vector<Fields>>& body,
                                     const std::function<bool(const Fields&)>& onLine, int waitMs) {
  ChannelExchange result;
  result.problem = "the setting AdminSocket is empty: the server serves no admin channel";
  if (!channelPath_.empty()) {
    result = exchangeWithModule(channelPath_, request, body, onLine, waitMs);
  }
  if (result.reach == ChannelReach::kNobody && defaultChannelPath_ != channelPath_) {
    ChannelExchange second = exchangeWithModule(defaultChannelPath_, request, body, onLine, waitMs);
    if (second.reach != ChannelReach::kNobody) {
      channelPath_ = defaultChannelPath_;
      return second;
    }
  }
  return result;
}

// Reports nothing: the caller reads exchange.reach itself. It returns false only when the folder
// cannot be located.
bool CliSession::askModule(const Fields& request, ChannelExchange& exchange) {
  if (!locate()) {
    return false;
  }
  exchange = this->exchange(request, std::nullopt);
  return true;
}

// Only kForbidden and kBroken get their own wording. Every other reach, including kNobody, gets
// the "needs the running server" message.
void CliSession::reportUnreachable(const ChannelExchange& exchange) {
  switch (exchange.reach) {
    case ChannelReach::kForbidden:
      reportError(*this, "a server runs on " + folder_ +
                             ", but its admin channel is not open to this user (" +
                             exchange.problem +
                             "); run vemo-admin as the user the server runs as.");
      break;
    case ChannelReach::kBroken:
      reportError(*this, "the running server's admin channel failed: " + exchange.problem);
      break;
    default:
      reportError(*this,
                  "this command needs the running server, and none answers on " +
                      (channelPath_.empty() ? std::string("an admin channel") : channelPath_) +
                      " (start it with plugin-host --start, or systemctl start "
                      "vemo-ftp-server for the service).");
      break;
  }
}

// Nothing is returned in three cases, each reported: the folder is unknown, the module is not
// answering, or the module answered with ok false. The reply is moved out of the local exchange.
std::optional<ChannelReply> CliSession::requireModule(
    const Fields& request, const std::function<bool(const Fields&)>& onLine, int waitMs) {
  if (!locate()) {
    return std::nullopt;
  }
  ChannelExchange exchange = this->exchange(request, std::nullopt, onLine, waitMs);
  if (exchange.reach != ChannelReach::kAnswered) {
    reportUnreachable(exchange);
    return std::nullopt;
  }
  if (!exchange.reply.ok) {
    reportError(*this, exchange.reply.text);
    return std::nullopt;
  }
  return std::move(exchange.reply);
}

// Each pass first asks the module for its state. An answer loads the live state, with no lock. A
// module that exists but fails refuses a changing command, and a read-only command falls back to
// the files. With nobody there, a read-only command opens the files unlocked, and a changing one
// must take the lock.
bool CliSession::open(bool changes) {
  changes_ = changes;
  if (!locate()) {
    return false;
  }
  const std::string lockFile = folder_ + kLockFileName;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(environment_.lockWaitMs);
  for (;;) {
    ChannelExchange state;
    // The return value is ignored because locate() has already succeeded above, so askModule
    // cannot fail on the folder here.
    askModule({"state"}, state);
    if (state.reach == ChannelReach::kAnswered) {
      if (!state.reply.ok) {
        reportError(*this, "the running server: " + state.reply.text);
        return false;
      }
      return takeLiveState(state.reply.lines);
    }
    if (state.reach != ChannelReach::kNobody) {
      if (changes) {
        reportUnreachable(state);
        reportError(*this, "nothing was changed.");
        return false;
      }
      reportUnreachable(state);
      err() << "vemo-admin: note: this shows what the server last saved.\n";
      return openFiles(false);
    }
    if (!changes) {
      // Only a note: the files are read anyway. A held lock without a channel means the files may
      // be behind the server's memory.
      if (FolderLock::isHeld(lockFile)) {
        err() << "vemo-admin: note: a running server holds " << folder_
              << " but serves no admin channel; this shows what it last saved.\n";
      }
      return openFiles(false);
    }
    // The lock file lives in the folder, which the server itself would create at start.
    makeFolders(folder_, kInstallFolderMode);
    // lock_ keeps the lock object for the rest of the session, so it covers the later save.
    lock_ = FolderLock::acquire(lockFile);
    if (lock_ != nullptr) {
      return openFiles(true);
    }
    // Checked after a failed attempt, so even a lockWaitMs of 0 makes one attempt. Each retry asks
    // the module again, in case a starting server has opened its channel meanwhile.
    if (std::chrono::steady_clock::now() >= deadline) {
      break;
    }
    // Another vemo-admin's change, or a server between taking the lock and opening its
    // channel: both take a moment only.
    std::this_thread::sleep_for(std::chrono::milliseconds(kLockRetryMs));
  }
  // After the deadline, the message depends on whether someone holds the lock or the file could
  // not be created at all.
  if (FolderLock::isHeld(lockFile)) {
    reportError(*this,
                "a running Vemo FTP Server (or another vemo-admin) holds the install folder " +
                    folder_ + " (lock file " + lockFile + "), and no admin channel answers on " +
                    (channelPath_.empty() ? std::string("(AdminSocket is empty)") : channelPath_) +
                    ". Stop the server before changing anything; nothing was changed.");
  } else {
    reportError(*this, "cannot create the lock file " + lockFile + "; nothing was changed.");
  }
  return false;
}

// Marks the session as working on files. changes_ is rewritten because open(true) also falls back
// here with false when a server exists but fails.
bool CliSession::openFiles(bool changes) {
  changes_ = changes;
  live_ = false;
  for (const std::string& line : fileNotes_) {
    err() << "vemo-admin: note: " << line << " (as the server does at start).\n";
  }
  // The store the server would use: its state is what the command works on.
  if (!core_.chooseStore()) {
    reportError(*this, core_.storeRefusal() + "; nothing was changed.");
    return false;
  }
  return true;
}

// Each line's first field names its kind. A "user" line gives a folder count N and must be
// followed by N folder lines, which ++i consumes. The guard folders < lines.size() - i makes sure
// they exist: at i = 3 of 6 lines, at most 2 folders. Any unknown or malformed line rejects the
// whole state before any of it is applied.
bool CliSession::takeLiveState(const std::vector<Fields>& lines) {
  std::vector<Setting> settings;
  std::vector<Account> accounts;
  std::vector<std::string> bans;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Fields& line = lines[i];
    bool good = false;
    if (line[0] == "setting") {
      std::optional<Setting> record = channel::parseSettingFields(line, 1);
      good = record.has_value();
      if (good) {
        settings.push_back(std::move(*record));
      }
    } else if (line[0] == "user") {
      std::size_t folders = 0;
      std::optional<Account> account = channel::parseAccountFields(line, 1, folders);
      good = account && folders < lines.size() - i;
      for (std::size_t f = 0; good && f < folders; ++f) {
        const std::optional<AccountDirectory> folder = channel::parseFolderFields(lines[++i]);
        good = folder.has_value();
        if (good) {
          account->directories.push_back(*folder);
        }
      }
      if (good) {
        accounts.push_back(std::move(*account));
      }
    } else if (line[0] == "ban" && line.size() == 2) {
      bans.push_back(line[1]);
      good = true;
    }
    if (!good) {
      reportError(*this,
                  "the running server's state is not of this protocol; nothing was changed.");
      return false;
    }
  }
  // The module's records replace the settings as loaded from the file. The bans go into the core's
  // account list, so that later ban edits and saveAccounts work on that list.
  core_.settings().update([&](std::vector<Setting>& records) { records = settings; });
  // The running server's store, for what is read from it directly (the statistics).
  core_.chooseStore();
  for (const std::string& ip : bans) {
    core_.accounts().addBan(ip);
  }
  // liveSettings_ and liveAccounts_ are the baseline a commit compares with. liveAccounts_ is
  // copied before `accounts` is moved into the working copy, so the two start equal.
  liveSettings_ = std::move(settings);
  liveAccounts_ = accounts;
  accounts_ = std::move(accounts);
  loadedBans_ = std::move(bans);
  live_ = true;
  return true;
}

// In live mode the accounts arrived with the state. A store other than the files is loaded
// directly, and only an unreadable or unreachable store refuses. For the files, the file is read
// once to learn its state with the configured key; only a loaded file is then read again by the
// core's own loader.
bool CliSession::loadAccounts() {
  if (live_) {
    return true;  // came with the state
  }
  AccountList& list = core_.accounts();
  if (core_.store().kind() != "files") {
    const StoreLoad loaded = core_.store().load();
    if (loaded.state == StoreState::kUnreadable || loaded.state == StoreState::kUnreachable) {
      reportError(*this, "the store " + core_.store().where() + " cannot be read (" +
                             loaded.detail + "); nothing was changed.");
      return false;
    }
    list.replaceContents(loaded.contents.accounts, loaded.contents.bans);
    accounts_ = list.snapshot();
    loadedBans_ = list.banList();
    return true;
  }
  const std::string path = accountsFile();
  const AccountsFileRead read = readAccountsFile(path, accountsKey(core_.settings()));
  if (read.state == AccountsFileState::kUnreadable) {
    reportError(*this, "the accounts file " + path +
                           " cannot be read (a wrong \"AccountsKey\" setting, or not an accounts "
                           "file); nothing was changed.");
    return false;
  }
  if (read.state != AccountsFileState::kLoaded) {
    // With no file, accounts_ and loadedBans_ stay empty, and a later save starts the file from
    // nothing.
    return true;  // no file yet: no accounts
  }
  // The module's own loader, so that the totals count what the transfer log recorded
  // since the file was saved, and what is saved afterwards is what the module would save.
  core_.loadAccounts();
  accounts_ = list.snapshot();
  loadedBans_ = list.banList();
  return true;
}

// A changing command sees the core's current list, which its edits change. Otherwise it sees the
// list as loaded.
std::vector<std::string> CliSession::banList() {
  return changes_ ? core_.accounts().banList() : loadedBans_;
}

// An empty body sends nothing and counts as done, so a command that changed nothing makes no
// exchange.
bool CliSession::commitLive(const std::vector<Fields>& body) {
  if (body.empty()) {
    return true;
  }
  return sendBody("commit", body);
}

// Every line is measured before anything is sent, so an oversized change sends nothing at all. The
// limit is exclusive: a line may hold at most kMaxRequestLineBytes - 1 bytes. If the module does
// not answer after the body goes out, the outcome is unknown, hence the advice to look.
bool CliSession::sendBody(const std::string& verb, const std::vector<Fields>& body) {
  for (const Fields& line : body) {
    if (channel::joinFields(line).size() >= channel::kMaxRequestLineBytes) {
      reportError(*this, "the change is too long for the admin channel (a line of at most " +
                             std::to_string(channel::kMaxRequestLineBytes - 1) +
                             " bytes); nothing was changed.");
      return false;
    }
  }
  const ChannelExchange exchange = this->exchange({verb}, body);
  if (exchange.reach != ChannelReach::kAnswered) {
    reportUnreachable(exchange);
    reportError(*this, "the change may not have been made; look with a listing command.");
    return false;
  }
  if (!exchange.reply.ok) {
    reportError(*this, "the running server refused the change: " + exchange.reply.text +
                           (exchange.reply.code == channel::kErrorConflict
                                ? "; nothing was changed. Run the command again."
                                : ""));
    return false;
  }
  return true;
}

// On files, the whole working copy is committed. Live, a diff is sent instead. Take baseline {a,
// b} and working copy {a edited, c}: the body is "put-user" a with old a's fingerprint, "put-user"
// c with kAbsent, each followed by all its folder lines, then "delete-user" b. Bans are diffed
// against loadedBans_; `removed` stops a ban listed twice from being removed twice.
bool CliSession::saveAccounts() {
  if (!live_) {
    if (actions::commitAccounts(core_, accounts_).outcome != actions::Outcome::kDone) {
      reportError(*this, "cannot write " + accountsFile() + "; the old file is unchanged.");
      return false;
    }
    return true;
  }
  // Only what this command changed goes to the module, each with the version it started
  // from, so a change someone else made meanwhile is never overwritten.
  std::vector<Fields> body;
  for (const Account& account : accounts_) {
    const Account* before = accountNamed(liveAccounts_, account.name);
    const std::string expect =
        before != nullptr ? channel::accountFingerprint(*before) : channel::kAbsent;
    if (before != nullptr && expect == channel::accountFingerprint(account)) {
      continue;
    }
    body.push_back(channel::withHead({"put-user", expect}, channel::accountFields(account)));
    for (const AccountDirectory& directory : account.directories) {
      body.push_back(channel::folderFields(directory));
    }
  }
  for (const Account& before : liveAccounts_) {
    if (accountNamed(accounts_, before.name) == nullptr) {
      body.push_back({"delete-user", channel::accountFingerprint(before), before.name});
    }
  }
  const std::vector<std::string> bans = core_.accounts().banList();
  for (const std::string& ip : bans) {
    if (!contains(loadedBans_, ip)) {
      body.push_back({"ban-add", ip});
    }
  }
  std::vector<std::string> removed;
  for (const std::string& ip : loadedBans_) {
    if (!contains(bans, ip) && !contains(removed, ip)) {
      body.push_back({"ban-remove", ip});
      removed.push_back(ip);
    }
  }
  return commitLive(body);
}

// Only persistent settings that differ from the module's records are sent. Each carries its old
// fingerprint, or kAbsent, as the expected version.
bool CliSession::saveSettings() {
  if (!live_) {
    if (actions::commitSettings(core_).outcome != actions::Outcome::kDone) {
      reportError(*this, "cannot write " + settingsFile() + "; the old file is unchanged.");
      return false;
    }
    return true;
  }
  std::vector<Fields> body;
  for (const Setting& record : core_.settings().Snapshot()) {
    const Setting* before = settingNamed(liveSettings_, record.name);
    const std::string expect =
        before != nullptr ? channel::settingFingerprint(*before) : channel::kAbsent;
    if (!record.persistent ||
        (before != nullptr && expect == channel::settingFingerprint(record))) {
      continue;
    }
    body.push_back(channel::withHead({"set", expect}, channel::settingFields(record)));
  }
  return commitLive(body);
}

// The pointer is into the working copy, so edits through it are what saveAccounts later diffs. It
// becomes invalid if accounts_ reallocates.
Account* CliSession::findAccount(const std::string& name) {
  auto it = std::find_if(accounts_.begin(), accounts_.end(),
                         [&](const Account& account) { return account.name == name; });
  if (it == accounts_.end()) {
    reportError(*this, "there is no user \"" + name + "\"");
    return nullptr;
  }
  return &*it;
}

}  // namespace vemo::admin
