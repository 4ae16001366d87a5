// WindowBackend: everything the window learns from the server and asks of it. The module
// implements it over its objects and hands it to the window library when the toolkit
// starts; the window shows and carries what comes through here and holds no server code of
// its own. Plain data only, so that the window library needs nothing but this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vemo {

// One session of the status page's list (only sessions that sent a user name).
struct SessionRow {
  std::uint32_t id = 0;
  std::string userName;
  std::string peerAddress;
  std::int64_t connectTime = 0;  // wall clock, seconds
  std::string currentDirectory;
  std::string stateText;  // "正在下载 name", "正在上传 name" or "空闲", in the window's language
  std::string downText;  // speeds as the page shows them
  std::string upText;
};

// The status page's figures at one moment.
struct StatusFigures {
  bool running = false;
  std::int64_t now = 0;        // wall clock, seconds
  std::int64_t startTime = 0;  // of the last start
  std::string totalDownText;
  std::string totalUpText;
  std::vector<SessionRow> sessions;  // in the server's order
};

// A folder of an account and its eight permission bits (bit 0 read ... bit 7 subfolders).
struct FolderCopy {
  std::string path;
  std::uint32_t permissions = 0;
  // The folder's quota (0: none), for every account writing there.
  std::uint64_t quotaBytes = 0;
  std::uint64_t quotaFiles = 0;
  // What the folder holds, as the server counts it, when a quota holds there (shown only).
  bool usageKnown = false;
  bool measured = false;  // false while its first measuring is under way
  std::uint64_t usedBytes = 0;
  std::uint64_t usedFiles = 0;
};

// An account as the users page edits it.
struct AccountCopy {
  std::string name;
  // What was typed, or a password stored as given ("ReversiblePasswords"); empty with
  // `storedHash` empty: no password needed.
  std::string password;
  // The hash the account stores, carried back unchanged while `password` is left empty;
  // the window only shows that it is there.
  std::string storedHash;
  std::vector<FolderCopy> folders;
  std::int32_t ratio = 0;
  std::int32_t maxLogins = 0;
  std::int32_t maxLoginsPerIp = 0;
  std::int32_t timeoutSeconds = 0;
  std::int32_t maxUploadKBps = 0;
  std::int32_t maxDownloadKBps = 0;
  // Where logins may and may not come from (addresses and CIDR blocks, by commas).
  std::string allowedAddresses;
  std::string deniedAddresses;
  std::uint64_t bytesDownloaded = 0;  // carried back unchanged
  std::uint64_t bytesUploaded = 0;
  std::string downloadedText;  // the totals as the page shows them
  std::string uploadedText;
};

// One setting of the settings copy.
struct SettingCopy {
  enum class Kind { kInt, kBool, kString };
  Kind kind = Kind::kInt;
  std::int32_t intValue = 0;
  std::string stringValue;
  std::string name;
  bool boolValue = false;
  bool persistent = false;
};

// The names of the settings the settings page edits, as they are saved.
namespace window_setting {
inline constexpr char kPort[] = "Port";
inline constexpr char kMaxUsers[] = "MaxUsers";
inline constexpr char kMaxDown[] = "MaxDown";
inline constexpr char kMaxUp[] = "MaxUp";
inline constexpr char kTextLog[] = "...";
inline constexpr char kLogPath[] = "LogPath";
inline constexpr char kGreeting[] = "Greeting";
inline constexpr char kGoodbye[] = "Bye";
inline constexpr char kAutoBan[] = "AutoBan";
inline constexpr char kAutoBanAttempts[] = "Attempts";
inline constexpr char kAutoBanSpan[] = "Span";
inline constexpr char kAutoBanDuration[] = "Duration";
}  // namespace window_setting

// The outcome of an edit of a copy: done, or refused with the text to show ("" when there
// is nothing to say).
struct EditOutcome {
  bool done = false;
  std::string message;
};

// The outcome of OK and Apply.
struct CommitOutcome {
  enum class Result { kSaved, kRefused, kNotSaved };
  Result result = Result::kSaved;
  std::string refused;               // kRefused: one line per refused value
  std::vector<std::string> unsaved;  // kNotSaved: the files that could not be written
};

// A transfer of the statistics page's list.
struct TransferLine {
  bool download = true;
  std::string userName;
  std::string fileName;
  std::string sizeText;
  std::string timeText;
};

// What the statistics page learns on one refresh.
struct StatisticsUpdate {
  bool restarted = false;           // a new period: the list starts over
  std::vector<TransferLine> fresh;  // the transfers not handed out before, newest first
  std::string figures[7];           // connections, logins, failed logins, downloaded,
                                    // files sent, uploaded, files received
};

// Reads the transfer log for one statistics page, handing out only what is new.
class StatisticsSource {
 public:
  virtual ~StatisticsSource() = default;
  virtual StatisticsUpdate read(int period) = 0;
};

// One message of the server's live list.
struct LogEvent {
  enum class Kind { kServer, kCommand, kReply, kReplyError };
  std::uint64_t sequence = 0;
  Kind kind = Kind::kServer;
  std::string text;
};

struct SaveOutcome {
  bool saved = false;
  std::string reason;  // the system's words for a failure, when it gave any
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // The window's open flag (a bool setting named by the plug-in).
  virtual void setWindowFlag(const std::string& flag, bool open) = 0;
  // Help: the documentation page.
  virtual void openDocumentation() = 0;
  // The language the administrator chose for the window: "zh" (its own Chinese texts)
  // or "en" (English, through the window's translation).
  virtual std::string language() = 0;

  // The status page.
  virtual StatusFigures status() = 0;
  virtual void startServer() = 0;
  virtual void stopServer() = 0;
  // True while session `id` is there under `userName`.
  virtual bool sessionPresent(std::uint32_t id, const std::string& userName) = 0;
  virtual std::string sessionAddress(std::uint32_t id) = 0;
  virtual void kickSession(std::uint32_t id) = 0;
  // Disconnects the session and bans its address.
  virtual void banSession(std::uint32_t id) = 0;

  // The statistics page: its reader and the period it keeps ("Stats").
  virtual std::unique_ptr<StatisticsSource> statisticsSource() = 0;
  virtual int statisticsPeriod() = 0;
  virtual void storeStatisticsPeriod(int period) = 0;

  // The users page's copy and its edits.
  virtual std::vector<AccountCopy> accountsCopy() = 0;
  virtual EditOutcome addAccount(std::vector<AccountCopy>& accounts, const std::string& name) = 0;
  virtual void deleteAccount(std::vector<AccountCopy>& accounts, const std::string& name) = 0;
  virtual EditOutcome addFolder(AccountCopy& account, const std::string& path) = 0;

  // The settings page's copy, its edits (the store's rules), and the live blacklist.
  virtual std::vector<SettingCopy> settingsCopy() = 0;
  virtual void editSetting(std::vector<SettingCopy>& settings, const SettingCopy& value) = 0;
  virtual std::vector<std::string> banList() = 0;
  virtual void addBan(const std::string& address) = 0;
  virtual void removeBan(const std::string& address) = 0;

  // OK and Apply: both copies become the server's and both files are saved.
  virtual CommitOutcome commit(const std::vector<AccountCopy>& accounts,
                               const std::vector<SettingCopy>& settings) = 0;

  // The log page.
  virtual std::vector<LogEvent> logEventsAfter(std::uint64_t sequence) = 0;
  virtual void clearLog() = 0;
  virtual SaveOutcome saveFile(const std::string& path, const std::string& bytes) = 0;
  virtual void openTextLog() = 0;
};

}  // namespace vemo
