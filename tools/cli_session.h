// CliSession: one run of a vemo-admin command against an install folder. While the
// server runs, it works on the running module's state through the admin channel (what
// it shows is live, and a change is committed by the module, which saves both files);
// otherwise it loads the settings and accounts through the module's own code, holds the
// install-folder lock while a changing command runs, and saves what the command changed.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "channel_client.h"
#include "cli_command.h"
#include "core/server_core.h"
#include "platform/folder_lock.h"
#include "platform/install_files.h"

namespace vemo::admin {

class CliSession {
 public:
  explicit CliSession(AdminEnvironment& environment);
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;

  // Finds the install folder and loads the settings: the running module's, or the
  // defaults and then the file. A changing command without a running module first takes
  // the install-folder lock. False, with the reason on standard error, when a server
  // holds the folder but cannot be reached.
  bool open(bool changes);

  // Loads the accounts (the module's, or the accounts file's). False, with the reason on
  // standard error, when the file exists but cannot be read: nothing may then be written
  // over it.
  bool loadAccounts();
  // A working copy of the accounts, as the users page keeps one.
  std::vector<Account>& accounts() { return accounts_; }
  std::vector<std::string> banList();
  // Commits the working copy and the blacklist of core().accounts(): to the running
  // module, or to the account list and the accounts file.
  bool saveAccounts();
  // Commits the settings of settings(): to the running module, or to the settings file.
  bool saveSettings();
  // Sends a request with a body ("commit", "import") to the running module; false, with
  // the reason on standard error, unless it was done.
  bool sendBody(const std::string& verb, const std::vector<Fields>& body);

  // Only finds the install folder, reading nothing in it (for a command that checks the
  // files itself). Empty, with the reason on standard error, when it cannot be told.
  std::string findInstallFolder();

  // True when the command works on a running module's state.
  bool live() const { return live_; }

  const std::string& installFolder() const { return folder_; }
  std::string settingsFile() const { return folder_ + kSettingsFileName; }
  std::string accountsFile() const { return folder_ + kAccountsFileName; }
  // Where the running module's admin channel is (the setting AdminSocket).
  const std::string& channelPath() const { return channelPath_; }

  // The server's objects without the server: the settings and the account list.
  ServerCore& core() { return core_; }
  SettingsStore& settings() { return core_.settings(); }

  // One request to the running module, for the commands that only it can answer. The
  // reply when the module answered ok; otherwise nothing, after saying why (the module
  // does not run, refused, or failed).
  std::optional<ChannelReply> requireModule(
      const Fields& request, const std::function<bool(const Fields&)>& onLine = nullptr,
      int waitMs = 60000);
  // The same without any message: the caller tells "not running" apart itself. False
  // when the install folder cannot be found.
  bool askModule(const Fields& request, ChannelExchange& exchange);
  // "vemo-admin: " + the reason a module could not be reached, on standard error.
  void reportUnreachable(const ChannelExchange& exchange);

  std::ostream& out() { return *environment_.out; }
  std::ostream& err() { return *environment_.err; }
  std::istream& in() { return *environment_.in; }
  bool inIsTerminal() const { return environment_.inIsTerminal; }

  // The account of the working copy with exactly this name, or null with a message.
  Account* findAccount(const std::string& name);

 private:
  // The install folder and the settings files' values (which name the channel).
  bool locate();
  bool openFiles(bool changes);
  bool takeLiveState(const std::vector<Fields>& lines);
  // One exchange with the module: at the path the settings name, else at the default
  // path (a new AdminSocket takes effect only at the module's next start).
  ChannelExchange exchange(const Fields& request, const std::optional<std::vector<Fields>>& body,
                           const std::function<bool(const Fields&)>& onLine = nullptr,
                           int waitMs = 60000);
  bool commitLive(const std::vector<Fields>& body);

  AdminEnvironment& environment_;
  ServerCore core_{ServerCore::Mode::kFilesOnly};
  std::string folder_;
  std::string channelPath_;
  std::string defaultChannelPath_;
  std::unique_ptr<FolderLock> lock_;
  std::vector<Account> accounts_;
  std::vector<std::string> loadedBans_;
  bool changes_ = false;
  bool live_ = false;
  // The running module's state as the command found it: what a commit compares with.
  std::vector<Account> liveAccounts_;
  std::vector<Setting> liveSettings_;
  // What the settings file held that the server would replace by defaults.
  std::vector<std::string> fileNotes_;
};

// "vemo-admin: " + text, on one line of standard error.
void reportError(CliSession& session, const std::string& text);

}  // namespace vemo::admin
