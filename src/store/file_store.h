// FileStore: the store of one server in its install folder: the accounts file (accounts,
// folders, rights, totals with their mark in the transfer log, blacklist) and the binary
// transfer log (the records, and the journal that brings totals up after a crash). Shares
// nothing with other servers: auto-ban failures are counted by the server alone.
#pragma once

#include <memory>
#include <string>

#include "config/settings_store.h"
#include "logs/transfer_log.h"
#include "store/store.h"

namespace vemo {

class ServerLog;
class SettingsStore;

class FileStore final : public Store {
 public:
  // The install folder, the transfer log's path and the accounts key are read from
  // `settings` at each use. `startUp`: the store of a start-up, whose first load cuts a
  // torn tail off the transfer log before anything is appended.
  FileStore(SettingsStore& settings, ServerLog& log, bool startUp);
  // The files of another install folder (its accounts file and transfer log by their
  // default names), with the accounts key of `settings`.
  FileStore(SettingsStore& settings, ServerLog& log, const std::string& folder);

  std::string kind() const override;
  std::string where() const override;
  StoreLoad load() override;
  StoreResult save(AccountList& accounts) override;
  StoreResult replaceAll(const StoreContents& contents) override;
  void record(const StoreRecord& record, const std::function<void()>& count) override;
  std::uint64_t visitRecords(std::uint64_t cursor,
                             const std::function<void(const StoreRecord&)>& visit) override;
  StoreResult flush() override;
  std::optional<std::int32_t> countFailure(const std::string& ip, std::time_t now,
                                           std::int32_t spanSeconds) override;
  void publishBan(const std::string& ip, std::time_t expiry) override;
  void setListener(StoreListener* listener) override;
  StoreHealth health() override;
  // The web administrators' file in the install folder (mode 0600, replaced atomically).
  std::optional<std::string> readWebAdmins(std::string& detail) override;
  StoreResult writeWebAdmins(const std::string& document) override;

  // The accounts file in use.
  std::string accountsPath() const;

 private:
  // Writes the accounts file; a file there that cannot be read is kept aside first.
  StoreResult writeImage(const std::string& image);

  std::unique_ptr<SettingsStore> ownSettings_;  // another folder's: its defaults
  SettingsStore& settings_;
  ServerLog& log_;
  TransferLog transferLog_;
  bool tornTailPending_;  // only the start-up thread loads before the server starts
};

}  // namespace vemo
