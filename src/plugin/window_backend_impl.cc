// ServerWindowBackend: the window's figures, copies, edits and actions over ServerCore.
#include "plugin/window_backend_impl.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "accounts/account_edit.h"
#include "accounts/account_list.h"
#include "accounts/password_hash.h"
#include "config/setting_rules.h"
#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/admin_commit.h"
#include "core/server_core.h"
#include "core/server_status.h"
#include "ftp/ftp_session.h"
#include "logs/statistics.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/shell_open.h"
#include "plugin/status_text.h"
#include "store/store_records.h"

namespace vemo {
namespace {

// The window names the settings it edits itself; they are the saved names.
static_assert(std::string_view(window_setting::kPort) == kSettingPort);
static_assert(std::string_view(window_setting::kMaxUsers) == kSettingMaxUsers);
static_assert(std::string_view(window_setting::kMaxDown) == kSettingMaxDown);
static_assert(std::string_view(window_setting::kMaxUp) == kSettingMaxUp);
static_assert(std::string_view(window_setting::kTextLog) == kSettingTextLogEnabled);
static_assert(std::string_view(window_setting::kLogPath) == kSettingLogPath);
static_assert(std::string_view(window_setting::kGreeting) == kSettingGreeting);
static_assert(std::string_view(window_setting::kGoodbye) == kSettingGoodbye);
static_assert(std::string_view(window_setting::kAutoBan) == kSettingAutoBan);
static_assert(std::string_view(window_setting::kAutoBanAttempts) == kSettingAutoBanAttempts);
static_assert(std::string_view(window_setting::kAutoBanSpan) == kSettingAutoBanSpan);
static_assert(std::string_view(window_setting::kAutoBanDuration) == kSettingAutoBanDuration);
// The users page shows the permission bits in bit order.
static_assert(kFileRead == 1u << 0 && kFileWrite == 1u << 1 && kFileDelete == 1u << 2 &&
              kFileAppend == 1u << 3 && kDirCreate == 1u << 4 && kDirList == 1u << 5 &&
              kDirRemove == 1u << 6 && kDirSubdirs == 1u << 7);

// This saturates instead of wrapping, because speedText takes a uint32. For example, summed rates
// of 5000000000 become 4294967295 ("4.00 GB/s") rather than the wrapped remainder.
std::uint32_t clampedSum(std::uint64_t sum) {
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

// The usage fields of each FolderCopy are left at their defaults here; showUsage fills them
// afterwards. The transfer totals are formatted with sizeText once, when the copy is made.
AccountCopy copyOf(const Account& account) {
  AccountCopy copy;
  copy.name = account.name;
  // A hash is never shown as if it were the password: the box shows that one is set.
  (isPasswordHash(account.password) ? copy.storedHash : copy.password) = account.password;
  for (const AccountDirectory& directory : account.directories) {
    FolderCopy folder{directory.path, directory.permissions};
    folder.quotaBytes = directory.quotaBytes;
    folder.quotaFiles = directory.quotaFiles;
    copy.folders.push_back(std::move(folder));
  }
  copy.ratio = account.ratio;
  copy.maxLogins = account.maxLogins;
  copy.maxLoginsPerIp = account.maxLoginsPerIp;
  copy.timeoutSeconds = account.timeoutSeconds;
  copy.maxUploadKBps = account.maxUploadKBps;
  copy.maxDownloadKBps = account.maxDownloadKBps;
  copy.allowedAddresses = account.allowedAddresses;
  copy.deniedAddresses = account.deniedAddresses;
  copy.bytesDownloaded = account.bytesDownloaded();
  copy.bytesUploaded = account.bytesUploaded();
  copy.downloadedText = sizeText(copy.bytesDownloaded);
  copy.uploadedText = sizeText(copy.bytesUploaded);
  return copy;
}

// This is the reverse of copyOf. An empty password falls back to storedHash, so a blank box keeps
// the stored credential, while any typed text replaces it. Only path, permissions and quotas go
// back from each folder; the usage fields are display only and are dropped.
Account accountOf(const AccountCopy& copy) {
  Account account(copy.name);
  account.password = copy.password.empty() ? copy.storedHash : copy.password;
  for (const FolderCopy& folder : copy.folders) {
    AccountDirectory directory{folder.path, folder.permissions};
    directory.quotaBytes = folder.quotaBytes;
    directory.quotaFiles = folder.quotaFiles;
    account.directories.push_back(std::move(directory));
  }
  account.ratio = copy.ratio;
  account.maxLogins = copy.maxLogins;
  account.maxLoginsPerIp = copy.maxLoginsPerIp;
  account.timeoutSeconds = copy.timeoutSeconds;
  account.maxUploadKBps = copy.maxUploadKBps;
  account.maxDownloadKBps = copy.maxDownloadKBps;
  account.allowedAddresses = copy.allowedAddresses;
  account.deniedAddresses = copy.deniedAddresses;
  account.setBytesDownloaded(copy.bytesDownloaded);
  account.setBytesUploaded(copy.bytesUploaded);
  return account;
}

// Order is kept one to one, so index i of the result is the account built from copies[i].
std::vector<Account> accountsOf(const std::vector<AccountCopy>& copies) {
  std::vector<Account> accounts;
  accounts.reserve(copies.size());
  for (const AccountCopy& copy : copies) {
    accounts.push_back(accountOf(copy));
  }
  return accounts;
}

std::vector<AccountCopy> copiesOf(const std::vector<Account>& accounts) {
  std::vector<AccountCopy> copies;
  copies.reserve(accounts.size());
  for (const Account& account : accounts) {
    copies.push_back(copyOf(account));
  }
  return copies;
}

// kInt and any value outside the listed cases both reach the final return and map to kInt.
SettingCopy::Kind kindOf(SettingKind kind) {
  switch (kind) {
    case SettingKind::kBool:
      return SettingCopy::Kind::kBool;
    case SettingKind::kString:
      return SettingCopy::Kind::kString;
    case SettingKind::kInt:
      break;
  }
  return SettingCopy::Kind::kInt;
}

SettingKind kindOf(SettingCopy::Kind kind) {
  switch (kind) {
    case SettingCopy::Kind::kBool:
      return SettingKind::kBool;
    case SettingCopy::Kind::kString:
      return SettingKind::kString;
    case SettingCopy::Kind::kInt:
      break;
  }
  return SettingKind::kInt;
}

// The braces follow SettingCopy's member order (kind, intValue, stringValue, name, boolValue,
// persistent). A change to that order must be mirrored here and in settingsOf.
std::vector<SettingCopy> copiesOf(const std::vector<Setting>& settings) {
  std::vector<SettingCopy> copies;
  copies.reserve(settings.size());
  for (const Setting& setting : settings) {
    copies.push_back({kindOf(setting.kind), setting.intValue, setting.stringValue, setting.name,
                      setting.boolValue, setting.persistent});
  }
  return copies;
}

// This mirrors copiesOf in the other direction, with the same field order in the braces, so a
// round trip through both leaves every field as it was.
std::vector<Setting> settingsOf(const std::vector<SettingCopy>& copies) {
  std::vector<Setting> settings;
  settings.reserve(copies.size());
  for (const SettingCopy& copy : copies) {
    settings.push_back({kindOf(copy.kind), copy.intValue, copy.stringValue, copy.name,
                        copy.boolValue, copy.persistent});
  }
  return settings;
}

// Any kind not listed, kServer included, maps to kServer.
LogEvent::Kind eventKindOf(StatusEventKind kind) {
  switch (kind) {
    case StatusEventKind::kCommand:
      return LogEvent::Kind::kCommand;
    case StatusEventKind::kReply:
      return LogEvent::Kind::kReply;
    case StatusEventKind::kReplyError:
      return LogEvent::Kind::kReplyError;
    case StatusEventKind::kServer:
      break;
  }
  return LogEvent::Kind::kServer;
}

// One statistics page's reader of the store's records.
class LogStatisticsSource final : public StatisticsSource {
 public:
  explicit LogStatisticsSource(ServerCore& core) : core_(core) {}

  // The reader's period and row count are taken before the refresh and compared after it. A
  // changed period marks a restart and hands out every row. Otherwise only the growth is new,
  // taken from the front because rows are newest first. For example, with 5 rows shown and 8 after
  // the refresh in the same period, rows[0..2] are returned.
  StatisticsUpdate read(int period) override {
    const int shownPeriod = reader_.period();
    const std::size_t shownRows = reader_.rows().size();
    reader_.refresh(recordsOf(core_.store()), period, wallClockSeconds());
    const auto& rows = reader_.rows();
    StatisticsUpdate update;
    update.restarted = reader_.period() != shownPeriod;
    const std::size_t fresh = update.restarted ? rows.size() : rows.size() - shownRows;
    for (std::size_t i = 0; i < fresh; ++i) {  // newest first, as the reader keeps them
      const TransferRow& row = rows[i];
      update.fresh.push_back({row.direction == TransferRow::Direction::kDownload, row.userName,
                              row.fileName, row.sizeText, row.timeText});
    }
    const ServerStats& stats = reader_.stats();
    // The slots follow the order given on StatisticsUpdate::figures: connections, logins, failed
    // logins, downloaded, files sent, uploaded, files received.
    update.figures[0] = std::to_string(stats.connections);
    update.figures[1] = std::to_string(stats.logins);
    update.figures[2] = std::to_string(stats.failedLogins);
    update.figures[3] = sizeText(stats.bytesDownloaded);
    update.figures[4] = std::to_string(stats.filesSent);
    update.figures[5] = sizeText(stats.bytesUploaded);
    update.figures[6] = std::to_string(stats.filesReceived);
    return update;
  }

 private:
  ServerCore& core_;
  StatisticsReader reader_;
};

}  // namespace

// Only the activity and the file name matter here. Any activity other than downloading or
// uploading falls through to the idle text.
std::string sessionStateText(TextLanguage language, const SessionStatus& row) {
  switch (row.activity) {
    case SessionActivity::kDownloading:
      return downloadingText(language, row.fileName);
    case SessionActivity::kUploading:
      return uploadingText(language, row.fileName);
    case SessionActivity::kIdle:
      break;
  }
  return idleText(language);
}

ServerWindowBackend::ServerWindowBackend(ServerCore& core, WindowHooks hooks)
    : core_(core), hooks_(std::move(hooks)) {}

// The flag is written with the third argument false, whereas storeStatisticsPeriod passes true.
void ServerWindowBackend::setWindowFlag(const std::string& flag, bool open) {
  core_.settings().SetBool(flag.c_str(), open, false);
}

void ServerWindowBackend::openDocumentation() {
  if (hooks_.openDocumentation) {
    hooks_.openDocumentation();
  }
}

std::string ServerWindowBackend::language() {
  return languageSettingValue(hooks_.language);
}

// Rates of every session are summed, including sessions with no user name yet and sessions on
// other nodes, but only named sessions get a row. For example, a connection that has sent no USER
// at 2048 B/s raises the totals without appearing in the list. ownNode is the id of the last node
// flagged as own.
StatusFigures ServerWindowBackend::status() {
  ServerStatus seen = serverStatus(core_);
  addClusterStatus(core_.store(), seen);
  const std::vector<SessionStatus>& rows = seen.sessions;
  std::string ownNode;
  for (const NodeStatus& node : seen.nodes) {
    if (node.own) {
      ownNode = node.id;
    }
  }
  StatusFigures figures;
  figures.running = core_.server().IsServerRunning();
  figures.now = wallClockSeconds();
  figures.startTime = core_.server().serverStartTime();
  std::uint64_t down = 0;
  std::uint64_t up = 0;
  for (const SessionStatus& row : rows) {
    down += row.downRate;
    up += row.upRate;
    // A session with an empty node counts as local and gets full details.
    if (!row.userName.empty() && !row.node.empty() && row.node != ownNode) {
      // Another node's session (a cluster): named with its node; its folder, state and
      // speeds are that node's to show, and that node's window ends it.
      figures.sessions.push_back({row.id, row.userName + " @ " + row.node, row.peerAddress,
                                  row.connectTime, "-", "-", "-", "-"});
      continue;
    }
    if (!row.userName.empty()) {
      figures.sessions.push_back({row.id, row.userName, row.peerAddress, row.connectTime,
                                  row.currentDirectory, sessionStateText(hooks_.language, row),
                                  speedText(row.downRate), speedText(row.upRate)});
    }
  }
  figures.totalDownText = speedText(clampedSum(down));
  figures.totalUpText = speedText(clampedSum(up));
  return figures;
}

// The hook runs whether or not the start succeeded, so the window refreshes its view of the server
// either way.
void ServerWindowBackend::startServer() {
  actions::startServer(core_);  // a failure to listen is shown by the server's message box
  if (hooks_.serverStateChanged) {
    hooks_.serverStateChanged();
  }
}

void ServerWindowBackend::stopServer() {
  actions::stopServer(core_);
  if (hooks_.serverStateChanged) {
    hooks_.serverStateChanged();
  }
}

// This is true only while a session with this id exists and its identity's user name equals
// userName. If the id now belongs to a session under another name, the result is false.
bool ServerWindowBackend::sessionPresent(std::uint32_t id, const std::string& userName) {
  const std::shared_ptr<FtpSession> session = core_.registry().sessionById(id);
  return session && session->identity().userName == userName;
}

std::string ServerWindowBackend::sessionAddress(std::uint32_t id) {
  return core_.registry().peerAddressOf(id);
}

void ServerWindowBackend::kickSession(std::uint32_t id) {
  actions::kickSession(core_, id);
}

void ServerWindowBackend::banSession(std::uint32_t id) {
  actions::banSession(core_, id);
}

// Each call makes a fresh reader with its own StatisticsReader state, so separate pages track what
// they have handed out independently. The reader keeps a reference to core_ and must not outlive
// it.
std::unique_ptr<StatisticsSource> ServerWindowBackend::statisticsSource() {
  return std::make_unique<LogStatisticsSource>(core_);
}

// Stored values outside kPeriodAll..kPeriodMonth (for example a hand-edited file) fall back to
// kPeriodAll.
int ServerWindowBackend::statisticsPeriod() {
  const int stored = core_.settings().GetInt(kSettingStatisticsPeriod);
  return stored >= kPeriodAll && stored <= kPeriodMonth ? stored : kPeriodAll;
}

void ServerWindowBackend::storeStatisticsPeriod(int period) {
  core_.settings().SetInt(kSettingStatisticsPeriod, period, true);
}

namespace {

// What the quota folders among the copies' folders hold now.
void showUsage(std::vector<AccountCopy>& accounts, const std::vector<FolderQuotaUsage>& usage) {
  // Folders are matched by exact path string, so a path shared by several accounts shows the same
  // usage in each. A folder with no matching entry keeps usageKnown false. The cost is accounts ×
  // folders × usage entries.
  for (AccountCopy& account : accounts) {
    for (FolderCopy& folder : account.folders) {
      for (const FolderQuotaUsage& used : usage) {
        if (used.path == folder.path) {
          folder.usageKnown = true;
          folder.measured = used.measured;
          folder.usedBytes = used.usedBytes;
          folder.usedFiles = used.usedFiles;
        }
      }
    }
  }
}

}  // namespace

std::vector<AccountCopy> ServerWindowBackend::accountsCopy() {
  std::vector<AccountCopy> copies = copiesOf(core_.accounts().snapshot());
  // Usage is attached only to this fresh copy; later edits of the copy do not refresh it.
  showUsage(copies, core_.quotaUsage());
  return copies;
}

EditOutcome ServerWindowBackend::addAccount(std::vector<AccountCopy>& accounts,
                                            const std::string& name) {
  // The whole copy is converted so that addAccountTo can check the name against every account. On
  // success only edited.back() is copied back and appended, so the other copies, with their usage
  // fields, stay untouched.
  std::vector<Account> edited = accountsOf(accounts);
  const AccountEdit result = addAccountTo(edited, name);
  if (result == AccountEdit::kDone) {
    accounts.push_back(copyOf(edited.back()));
    return {true, {}};
  }
  return {false, accountEditText(hooks_.language, result)};
}

void ServerWindowBackend::deleteAccount(std::vector<AccountCopy>& accounts,
                                        const std::string& name) {
  // On success the whole list is rebuilt from edited, which drops the usage fields, so showUsage
  // runs again. A refused delete leaves accounts unchanged and reports nothing.
  std::vector<Account> edited = accountsOf(accounts);
  if (deleteAccountFrom(edited, name) == AccountEdit::kDone) {
    accounts = copiesOf(edited);
    showUsage(accounts, core_.quotaUsage());
  }
}

// The new folder keeps only the path and permissions addDirectoryTo settled on. Its quotas are 0
// (none) and its usage is unknown until the next copy.
EditOutcome ServerWindowBackend::addFolder(AccountCopy& account, const std::string& path) {
  Account edited = accountOf(account);
  const AccountEdit result = addDirectoryTo(edited, path);
  if (result == AccountEdit::kDone) {
    account.folders.push_back(
        {edited.directories.back().path, edited.directories.back().permissions});
    return {true, {}};
  }
  return {false, accountEditText(hooks_.language, result)};
}

std::vector<SettingCopy> ServerWindowBackend::settingsCopy() {
  return copiesOf(core_.settings().Snapshot());
}

void ServerWindowBackend::editSetting(std::vector<SettingCopy>& settings,
                                      const SettingCopy& value) {
  // The copy goes through the store's setters, so their rules apply to the window's edit as they
  // would to the store. The whole vector is then replaced by the result.
  std::vector<Setting> edited = settingsOf(settings);
  switch (value.kind) {
    case SettingCopy::Kind::kInt:
      setIntIn(edited, value.name, value.intValue, value.persistent);
      break;
    case SettingCopy::Kind::kBool:
      setBoolIn(edited, value.name, value.boolValue, value.persistent);
      break;
    case SettingCopy::Kind::kString:
      setStringIn(edited, value.name, value.stringValue, value.persistent);
      break;
  }
  settings = copiesOf(edited);
}

std::vector<std::string> ServerWindowBackend::banList() {
  return core_.accounts().banList();
}

void ServerWindowBackend::addBan(const std::string& address) {
  core_.accounts().addBan(address);  // an address already listed stays listed once
}

void ServerWindowBackend::removeBan(const std::string& address) {
  core_.accounts().removeBan(address);
}

CommitOutcome ServerWindowBackend::commit(const std::vector<AccountCopy>& accounts,
                                          const std::vector<SettingCopy>& settings) {
  const actions::Result result =
      actions::commitCopies(core_, accountsOf(accounts), settingsOf(settings));
  CommitOutcome outcome;
  // The condition at <= size keeps the text after the last newline, even when it is empty. For
  // example, "a\nb" gives {"a","b"}, "a\n" gives {"a",""} and "" gives {""}.
  const auto lines = [](const std::string& text) {
    std::vector<std::string> split;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      split.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return split;
  };
  // kInvalid passes the detail through as one string, kNotSaved splits it into file names, and any
  // other outcome leaves the default kSaved.
  if (result.outcome == actions::Outcome::kInvalid) {
    outcome.result = CommitOutcome::Result::kRefused;
    outcome.refused = result.detail;
  } else if (result.outcome == actions::Outcome::kNotSaved) {
    outcome.result = CommitOutcome::Result::kNotSaved;
    outcome.unsaved = lines(result.detail);
  }
  return outcome;
}

std::vector<LogEvent> ServerWindowBackend::logEventsAfter(std::uint64_t sequence) {
  std::vector<LogEvent> events;
  for (StatusEvent& event : core_.registry().statusEventsAfter(sequence)) {
    // Each text is moved out of the temporary vector the registry returned instead of being
    // copied.
    events.push_back({event.sequence, eventKindOf(event.kind), std::move(event.text)});
  }
  return events;
}

void ServerWindowBackend::clearLog() {
  core_.registry().clearStatusEvents();
}

SaveOutcome ServerWindowBackend::saveFile(const std::string& path, const std::string& bytes) {
  // errno is cleared first, so a failure that sets no errno yields an empty reason rather than a
  // leftover code from an earlier call.
  errno = 0;
  if (writeWholeFile(path, bytes)) {
    return {true, {}};
  }
  const int error = errno;
  return {false, error != 0 ? std::string(std::strerror(error)) : std::string()};
}

void ServerWindowBackend::openTextLog() {
  const std::string path = core_.settings().GetString(kSettingLogPath);
  // When LogPath is empty nothing is opened and nothing is reported.
  if (!path.empty()) {
    shellOpen(path);
  }
}

}  // namespace vemo
