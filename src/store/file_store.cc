// FileStore: the accounts file and the transfer log as the store.
#include "store/file_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounts/account_list.h"
#include "accounts/accounts_file.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "platform/clock.h"
#include "platform/file_util.h"
#include "platform/install_files.h"

namespace vemo {

FileStore::FileStore(SettingsStore& settings, ServerLog& log, bool startUp)
    : settings_(settings), log_(log), transferLog_(settings), tornTailPending_(startUp) {}

FileStore::FileStore(SettingsStore& settings, ServerLog& log, const std::string& folder)
    : ownSettings_(std::make_unique<SettingsStore>()),
      settings_(*ownSettings_),
      log_(log),
      transferLog_(*ownSettings_),
      tornTailPending_(false) {
  applyDefaultSettings(*ownSettings_, folder);
  ownSettings_->SetString(kSettingAccountsKey, settings.GetString(kSettingAccountsKey), false);
}

std::string FileStore::kind() const {
  return "files";
}

std::string FileStore::where() const {
  return settings_.GetString(kSettingInstallPath);
}

std::string FileStore::accountsPath() const {
  return accountsFilePath(settings_.GetString(kSettingInstallPath));
}

StoreLoad FileStore::load() {
  if (tornTailPending_) {
    // Before the first record of this run: totals are brought up to whole records only.
    tornTailPending_ = false;
    transferLog_.repairTornTail(log_, wallClockSeconds());
  }
  StoreLoad result;
  const std::string path = accountsPath();
  AccountsFileRead read = readAccountsFile(path, accountsKey(settings_));
  if (read.state == AccountsFileState::kUnreadable) {
    const std::string aside = moveUnreadableAccountsFile(path, wallClockSeconds(), log_);
    result.state = StoreState::kUnreadable;
    result.detail = "the accounts file " + path + " cannot be read" +
                    (aside.empty() ? std::string() : "; it was kept as " + aside);
    return result;
  }
  if (read.state != AccountsFileState::kLoaded) {
    result.detail = "there is no accounts file " + path + " yet";
    return result;
  }
  result.state = StoreState::kLoaded;
  result.contents.accounts = std::move(read.image.accounts);
  result.contents.bans = std::move(read.image.banList);

  const std::string logPath = settings_.GetString(kSettingBinLogPath);
  if (logPath.empty()) {
    return result;  // no transfer log: the totals are those of the last save
  }
  if (!read.image.transferMark) {
    // Saved without a mark (by an earlier version): the file's totals are all there is.
    // The running server saves them with one at once, so a crash from now on loses none.
    result.rewrite = true;
    return result;
  }
  const TransfersAfterMark after = transfersAfterMark(logPath, *read.image.transferMark);
  // Rotation keeps the file of the mark (and the newer ones) until the next save.
  transferLog_.setSavedMark(after.markIn);
  for (const auto& [name, totals] : after.byUser) {
    // The first account of a name is the live one.
    for (Account& account : result.contents.accounts) {
      if (account.name == name) {
        account.addBytesDownloaded(totals.downloaded);
        account.addBytesUploaded(totals.uploaded);
        break;
      }
    }
  }
  if (after.records > 0 || !after.markFound) {
    std::string line = "Account totals: " + std::to_string(after.records) +
                       " transfers recorded in " + logPath + " after the accounts were saved " +
                       "have been added";
    if (!after.markFound) {
      line += " (the log no longer holds what it held at that save, so all of it was counted)";
      // A mark of the log as it is now: the next start must not count all of it again.
      result.rewrite = true;
    }
    log_.append(logTimestamp(wallClockSeconds()) + " " + line + "\r\n");
  }
  return result;
}

StoreResult FileStore::save(AccountList& accounts) {
  std::vector<Account> copy;
  std::vector<std::string> bans;
  // Every transfer adds to its account's totals in the same step as its record, so the
  // totals copied here are those of the records before the mark, no more and no fewer.
  const std::optional<TransferLogMark> mark =
      transferLog_.markWhile([&] { accounts.copyContents(copy, bans); });
  StoreResult result = writeImage(buildAccountsImage(copy, bans, mark));
  if (result.ok) {
    transferLog_.markSaved();
  }
  return result;
}

StoreResult FileStore::replaceAll(const StoreContents& contents) {
  // The given totals stand for everything the log holds now.
  const std::optional<TransferLogMark> mark = transferLog_.markWhile([] {});
  StoreResult result = writeImage(buildAccountsImage(contents.accounts, contents.bans, mark));
  if (result.ok) {
    transferLog_.markSaved();
  }
  return result;
}

StoreResult FileStore::writeImage(const std::string& image) {
  const std::string path = accountsPath();
  const std::string key = accountsKey(settings_);
  // A file we cannot read is somebody's data: keep it aside rather than write over it.
  if (readAccountsFile(path, key).state == AccountsFileState::kUnreadable &&
      moveUnreadableAccountsFile(path, wallClockSeconds(), log_).empty()) {
    return {false, "the accounts file " + path + " cannot be read and could not be kept aside"};
  }
  if (!writeAccountsFile(path, image, key)) {
    return {false, "cannot write " + path};
  }
  return {};
}

void FileStore::record(const StoreRecord& record, const std::function<void()>& count) {
  if (count) {
    transferLog_.appendCountedAt(record.time, record.type, record.userName, record.fileName,
                                 record.bytes, count);
  } else {
    transferLog_.appendAt(record.time, record.type, record.userName, record.fileName, record.bytes);
  }
}

std::uint64_t FileStore::visitRecords(std::uint64_t cursor,
                                      const std::function<void(const StoreRecord&)>& visit) {
  // The cursor counts the bytes of the rotated files and the log, oldest first.
  return transferLog_.visitRecords(cursor, [&](std::string_view bytes) {
    const TransferRecord decoded = decodeTransferRecord(bytes);
    visit(StoreRecord{decoded.time, decoded.type, std::string(decoded.userName),
                      std::string(decoded.fileName), decoded.bytes});
  });
}

StoreResult FileStore::flush() {
  return {};  // every record is written before record() returns
}

std::optional<std::int32_t> FileStore::countFailure(const std::string&, std::time_t, std::int32_t) {
  return std::nullopt;
}

void FileStore::publishBan(const std::string&, std::time_t) {}

void FileStore::setListener(StoreListener*) {}

StoreHealth FileStore::health() {
  return {};
}

std::optional<std::string> FileStore::readWebAdmins(std::string& detail) {
  const std::string path = settings_.GetString(kSettingInstallPath) + kWebAdminsFileName;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return std::string();
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    detail = "the web administrators' file " + path + " cannot be read";
    return std::nullopt;
  }
  return text.str();
}

StoreResult FileStore::writeWebAdmins(const std::string& document) {
  const std::string path = settings_.GetString(kSettingInstallPath) + kWebAdminsFileName;
  if (!replaceFileAtomically(path, document, 0600)) {
    return {false, "the web administrators' file " + path + " could not be written"};
  }
  return {};
}

}  // namespace vemo
