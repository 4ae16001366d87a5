// ServerCore: the one owner of the server's objects: the settings, the text log, the
// store (accounts' lasting state and transfer records), the account list (with the blacklist and
// the auto-ban tracker), the TLS context, the session registry and the FTP server. The plug-in
// builds one at start-up and drops it at shut-down; vemo-admin builds one without the FTP server;
// tests build their own, as many as they like. Members are made in the order start-up needs them
// and destroyed in reverse, so the server and every session have ended before the accounts, the
// logs and the settings go.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "accounts/account_list.h"
#include "config/settings_store.h"
#include "ftp/folder_quotas.h"
#include "ftp/ftp_server.h"
#include "ftp/server_services.h"
#include "ftp/session_registry.h"
#include "ftp/tls_service.h"
#include "hooks/event_hooks.h"
#include "logs/journal.h"
#include "logs/server_counters.h"
#include "logs/server_log.h"
#include "platform/message_box.h"
#include "store/chosen_store.h"

namespace vemo {

// An install folder made by the server or vemo-admin: the server's own user and group.
inline constexpr mode_t kInstallFolderMode = 0750;

class ServerCore : private StoreListener {
 public:
  enum class Mode {
    kWithServer,  // the running module: listener, sessions and all
    kFilesOnly,   // the state alone, for a tool that edits the files
  };

  // The server's messages for the local user go to `messages` (which must outlive the
  // core), or to standard error without one.
  explicit ServerCore(Mode mode = Mode::kWithServer, const MessageBox* messages = nullptr);
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;
  ~ServerCore() override;

  SettingsStore& settings() { return settings_; }
  ServerLog& log() { return log_; }
  // The store in use: the files until start-up chooses (chooseStore), then what the
  // setting "Store" names.
  Store& store() { return store_; }
  AccountList& accounts() { return accounts_; }
  TlsService& tls() { return tls_; }
  ServerCounters& counters() { return counters_; }
  EventHooks& hooks() { return hooks_; }
  FolderQuotas& quotas() { return quotas_; }
  // Every quota folder with its limits and usage: as the running server counts it, or,
  // without the server (vemo-admin on a stopped server), measured now.
  std::vector<FolderQuotaUsage> quotaUsage();
  const ServerServices& services() const { return services_; }
  // Present in kWithServer mode only.
  SessionRegistry& registry() { return *registry_; }
  FtpServer& server() { return *server_; }
  bool hasServer() const { return server_ != nullptr; }

  // Start-up's reading of an install folder: every default, then the settings file over
  // them (one that cannot be read is kept aside and the defaults stay), then the accounts
  // and the blacklist; a torn tail of the transfer log is kept aside and cut off, and
  // the temporary files of a save that was killed are removed.
  void loadInstallFolder(const std::string& folder);
  // Loads the accounts file of the install folder and brings the byte totals up to the
  // transfer log: the download and upload records after the mark saved with them (all of
  // the log when it was cut back or replaced since) are added per account name, so a
  // crash loses no total and counts none twice. The text log says when records were
  // added. With the server, a file saved without a mark (by an earlier version) or against
  // a log that has been replaced since is saved again at once with the log's mark. False
  // when there is no readable accounts file.
  bool loadAccounts();
  // Makes the store the setting "Store" names and puts it in place of the one in use
  // (before the server starts). A store that cannot be used is replaced by one that
  // refuses everything: the server then does not start (storeRefusal() says why) rather
  // than go on with the files; at start-up (`startUp`) the text log and standard error
  // say so. False then.
  bool chooseStore(bool startUp = false);
  // Why the store the settings name cannot be used; empty when it can.
  const std::string& storeRefusal() const { return storeRefusal_; }
  // Writes the accounts and the blacklist to the store (the file store: the accounts file
  // with the transfer log's mark, replaced atomically).
  bool saveAccounts();

  // Shut-down's writing: the accounts file, then the settings file (both replaced
  // atomically; neither over a file that cannot be read, which is kept aside first).
  // False when either could not be written.
  bool saveInstallFolder();

  // Writes the settings file alone (replaced atomically; a file there that cannot be read
  // is kept aside first, and, with the server, the text log says so). False when it could
  // not be written.
  bool saveSettings();

  // The install folder, as the defaults recorded it.
  std::string installFolder();

  // Runs `commit` while no other commit of administrators' changes runs (see
  // admin_commit.h). Lock order: this lock, then the account list's, then the settings'.
  void serialiseCommits(const std::function<void()>& commit);

 private:
  // Puts the running server on the store's cluster roll (a store that shares nothing
  // keeps none).
  void joinCluster();
  // What another server changed, applied to the working copy.
  void storeContentsChanged(const StoreContents& contents) override;
  void storeTotalsChanged(const std::string& name, std::uint64_t downloaded,
                          std::uint64_t uploaded) override;
  void storeBanPlaced(const std::string& ip, std::time_t expiry) override;

  std::mutex commitLock_;  // guards nothing but the order of commits
  SettingsStore settings_;
  Journal journal_{settings_};
  ServerLog log_{settings_, &journal_};
  AccountList accounts_{settings_};
  // The folders' quotas: walks them on a thread of its own once the server has started.
  FolderQuotas quotas_{accounts_, settings_};
  TlsService tls_;
  MessageBox ownMessages_;  // where messages go when the owner gives none
  ServerCounters counters_;
  // After the account list (which its listener changes), before the sessions (which
  // record through it).
  ChosenStore store_;
  std::string storeRefusal_;
  // Before the sessions, which post events to it; after the log, which it writes.
  EventHooks hooks_{settings_, log_};
  const ServerServices services_;
  std::unique_ptr<SessionRegistry> registry_;
  std::unique_ptr<FtpServer> server_;  // declared last: stops first
};

}  // namespace vemo
