// vemo-admin folder ...: the local folders of an account and their eight rights.
#include <filesystem>
#include <optional>
#include <ostream>

#include "accounts/account_edit.h"
#include "cli_session.h"
#include "command_families.h"
#include "core/admin_change.h"
#include "core/admin_protocol.h"
#include "core/folder_rights.h"
#include "json_writer.h"
#include "platform/file_util.h"

namespace vemo::admin {
namespace {

// Checked against the path after it has been made absolute and normalised, not against the text as
// typed.
constexpr std::size_t kMaxFolderPathBytes = 4095;

// An account folder is an absolute path without a trailing "/" ("/" itself aside). A
// relative path is taken from the current folder, as a shell user expects.
std::optional<std::string> accountFolderPath(const std::string& text, std::string& error) {
  // An empty path is refused first. checkFolderPath then runs on the raw text. Take cwd /srv and
  // "data/../pub/": it becomes /srv/data/../pub/, lexically_normal gives /srv/pub/ without
  // touching the disk, and the loop below gives /srv/pub.
  if (text.empty()) {
    error = "the folder path is empty";
    return std::nullopt;
  }
  if (std::optional<std::string> problem = checkFolderPath(text)) {
    error = std::move(*problem);
    return std::nullopt;
  }
  std::filesystem::path path(text);
  if (path.is_relative()) {
    std::error_code failed;
    path = std::filesystem::current_path(failed) / path;
    if (failed) {
      error = "cannot tell the current folder to complete '" + text + "'";
      return std::nullopt;
    }
  }
  std::string normal = path.lexically_normal().string();
  // Stops at one byte, so "/" stays "/".
  while (normal.size() > 1 && normal.back() == '/') {
    normal.pop_back();
  }
  if (normal.size() > kMaxFolderPathBytes) {
    error = "the folder path is longer than " + std::to_string(kMaxFolderPathBytes) + " bytes";
    return std::nullopt;
  }
  return normal;
}

// The folder of the account that `text` names: its path as stored or as typed, or its
// last path component (which is unique within an account).
std::optional<std::size_t> findFolder(const Account& account, const std::string& text) {
  // The first pass matches the text as stored or as completed from the current folder. A text that
  // cannot be completed, with its reason dropped, matches only as stored. Only text without '/'
  // gets the second pass by directoryKey, so a stored path under the current folder wins over a
  // key match.
  std::string ignored;
  const std::optional<std::string> typed = accountFolderPath(text, ignored);
  const bool bareName = text.find('/') == std::string::npos;
  for (std::size_t i = 0; i < account.directories.size(); ++i) {
    const std::string& path = account.directories[i].path;
    if (path == text || (typed && path == *typed)) {
      return i;
    }
  }
  for (std::size_t i = 0; bareName && i < account.directories.size(); ++i) {
    if (directoryKey(account.directories[i].path) == text) {
      return i;
    }
  }
  return std::nullopt;
}

// Opens, loads the accounts and finds the user, in that order. Each failure has already been
// reported when null comes back.
Account* openAccount(CliSession& session, const std::string& name, bool changes) {
  if (!session.open(changes) || !session.loadAccounts()) {
    return nullptr;
  }
  return session.findAccount(name);
}

// The quota folders' usage: the running server's count, or measured now from the disk.
std::optional<std::vector<FolderQuotaUsage>> quotaUsage(CliSession& session) {
  if (!session.live()) {
    return session.core().quotaUsage();
  }
  const std::optional<ChannelReply> reply = session.requireModule({"quotas"});
  if (!reply) {
    return std::nullopt;
  }
  std::vector<FolderQuotaUsage> usage;
  for (const Fields& line : reply->lines) {
    if (std::optional<FolderQuotaUsage> folder = channel::parseQuotaUsageFields(line)) {
      usage.push_back(std::move(*folder));
    }
  }
  return usage;
}

// Matched by exact stored path; a folder outside the usage list gets no quota columns.
const FolderQuotaUsage* usageOf(const std::vector<FolderQuotaUsage>& usage,
                                const std::string& path) {
  for (const FolderQuotaUsage& folder : usage) {
    if (folder.path == path) {
      return &folder;
    }
  }
  return nullptr;
}

// Zero means no limit: quotaText(0, "bytes") gives "no bytes limit", and 2048 gives "2048 bytes".
std::string quotaText(std::uint64_t limit, const char* unit) {
  return limit == 0 ? std::string("no ") + unit + " limit" : std::to_string(limit) + " " + unit;
}

int listFolders(CliSession& session, const CommandArgs& args) {
  const Account* account = openAccount(session, args.operands[0], false);
  if (account == nullptr) {
    return kExitFailed;
  }
  // Another user's entry for the same folder may give it a quota: every quota folder counts.
  std::vector<FolderQuotaUsage> usage;
  // A user without folders needs no usage, so listing one makes no "quotas" request.
  if (!account->directories.empty()) {
    std::optional<std::vector<FolderQuotaUsage>> found = quotaUsage(session);
    if (!found) {
      return kExitFailed;
    }
    usage = std::move(*found);
  }
  if (args.has("json")) {
    JsonWriter json;
    json.beginObject().member("user", account->name).key("folders").beginArray();
    for (const AccountDirectory& directory : account->directories) {
      json.beginObject()
          .member("path", directory.path)
          .member("rights", rightsText(directory.permissions))
          .member("quotaBytes", directory.quotaBytes)
          .member("quotaFiles", directory.quotaFiles);
      if (const FolderQuotaUsage* folder = usageOf(usage, directory.path)) {
        json.member("usedBytes", folder->usedBytes)
            .member("usedFiles", folder->usedFiles)
            .member("measured", folder->measured);
      }
      json.endObject();
    }
    session.out() << json.endArray().endObject().text();
    return kExitOk;
  }
  for (const AccountDirectory& directory : account->directories) {
    session.out() << directory.path << "\t" << rightsText(directory.permissions);
    if (const FolderQuotaUsage* folder = usageOf(usage, directory.path)) {
      // The quota that holds there (the smallest any account gives the folder) and usage.
      session.out() << "\tquota " << quotaText(folder->quotaBytes, "bytes") << ", "
                    << quotaText(folder->quotaFiles, "files") << "\tused " << folder->usedBytes
                    << " bytes, " << folder->usedFiles << " files"
                    << (folder->measured ? "" : " (still being measured)");
    }
    session.out() << "\n";
  }
  return kExitOk;
}

// The --quota-bytes and --quota-files options over `directory`; false after saying why.
bool applyQuotaOptions(CliSession& session, const CommandArgs& args, AccountDirectory& directory) {
  std::string error;
  for (const bool bytes : {true, false}) {
    const char* option = bytes ? "quota-bytes" : "quota-files";
    if (!args.has(option)) {
      continue;
    }
    const std::optional<std::uint64_t> amount = parseQuotaAmount(args.option(option), bytes, error);
    if (!amount) {
      reportError(session, error);
      return false;
    }
    (bytes ? directory.quotaBytes : directory.quotaFiles) = *amount;
  }
  return true;
}

// All arguments are checked before anything is opened, so a usage error never takes the lock or
// contacts the server. If the path fails, --rights is not parsed, and `error` holds the path's
// reason.
int addFolder(CliSession& session, const CommandArgs& args) {
  std::string error;
  const std::optional<std::string> path = accountFolderPath(args.operands[1], error);
  std::optional<std::uint32_t> rights = kDefaultDirectoryPermissions;
  if (path && args.has("rights")) {
    // The rights edit the default set, so "+write" gives the defaults plus write.
    rights = applyRightsText(args.option("rights"), kDefaultDirectoryPermissions, error);
  }
  if (!path || !rights) {
    reportError(session, error);
    return kExitUsage;
  }
  AccountDirectory quota;
  if (!applyQuotaOptions(session, args, quota)) {
    return kExitUsage;
  }
  Account* account = openAccount(session, args.operands[0], true);
  if (account == nullptr) {
    return kExitFailed;
  }
  const AccountEdit result = addDirectoryTo(*account, *path);
  if (result == AccountEdit::kDirectoryExists) {
    reportError(session, "user \"" + account->name + "\" already has a folder named \"" +
                             directoryKey(*path) +
                             "\" (folder names must differ); nothing was changed.");
    return kExitFailed;
  }
  if (result != AccountEdit::kDone) {
    reportError(session, "the folder path is not usable; nothing was changed.");
    return kExitFailed;
  }
  // The new folder is taken to be the last entry, as addDirectoryTo appended it.
  account->directories.back().permissions = *rights;
  account->directories.back().quotaBytes = quota.quotaBytes;
  account->directories.back().quotaFiles = quota.quotaFiles;
  // Only a warning: a path missing on this machine is still saved.
  if (!isDirectory(*path)) {
    session.err() << "vemo-admin: warning: " << *path << " is not a folder on this machine.\n";
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Added " << *path << " (" << rightsText(*rights) << ") to user \""
                << account->name << "\".\n";
  return kExitOk;
}

// The folder's index in the account, or nothing after saying that it has no such folder.
std::optional<std::size_t> requireFolder(CliSession& session, const Account& account,
                                         const std::string& folder) {
  const std::optional<std::size_t> index = findFolder(account, folder);
  if (!index) {
    reportError(session, "user \"" + account.name + "\" has no folder " + folder);
  }
  return index;
}

int removeFolder(CliSession& session, const CommandArgs& args) {
  Account* account = openAccount(session, args.operands[0], true);
  if (account == nullptr) {
    return kExitFailed;
  }
  const std::optional<std::size_t> index = requireFolder(session, *account, args.operands[1]);
  if (!index) {
    return kExitFailed;
  }
  // Copied before removal, since the entry no longer exists afterwards.
  const std::string path = account->directories[*index].path;
  removeDirectoryFrom(*account, *index);
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Removed " << path << " from user \"" << account->name << "\".\n";
  return kExitOk;
}

int setRights(CliSession& session, const CommandArgs& args) {
  std::string error;
  // Checked before anything is opened; applied to the folder's own rights below.
  if (!applyRightsText(args.operands[2], 0, error)) {
    reportError(session, error);
    return kExitUsage;
  }
  Account* account = openAccount(session, args.operands[0], true);
  if (account == nullptr) {
    return kExitFailed;
  }
  const std::optional<std::size_t> index = requireFolder(session, *account, args.operands[1]);
  if (!index) {
    return kExitFailed;
  }
  AccountDirectory& directory = account->directories[*index];
  // Applied again over the folder's current rights, so edits are relative: read,list with
  // "+write,-list" gives read,write. The dereference relies on the same text having parsed above.
  directory.permissions = *applyRightsText(args.operands[2], directory.permissions, error);
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << directory.path << ": " << rightsText(directory.permissions) << "\n";
  return kExitOk;
}

int setQuota(CliSession& session, const CommandArgs& args) {
  AccountDirectory typed;
  if (!args.has("quota-bytes") && !args.has("quota-files")) {
    reportError(session, "name --quota-bytes, --quota-files or both");
    return kExitUsage;
  }
  // `typed` only holds the parsed amounts; below, only the fields whose option was named are
  // copied, so the other quota stays.
  if (!applyQuotaOptions(session, args, typed)) {
    return kExitUsage;
  }
  Account* account = openAccount(session, args.operands[0], true);
  if (account == nullptr) {
    return kExitFailed;
  }
  const std::optional<std::size_t> index = requireFolder(session, *account, args.operands[1]);
  if (!index) {
    return kExitFailed;
  }
  AccountDirectory& directory = account->directories[*index];
  if (args.has("quota-bytes")) {
    directory.quotaBytes = typed.quotaBytes;
  }
  if (args.has("quota-files")) {
    directory.quotaFiles = typed.quotaFiles;
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << directory.path << ": quota " << quotaText(directory.quotaBytes, "bytes") << ", "
                << quotaText(directory.quotaFiles, "files") << "\n";
  return kExitOk;
}

// Each row gives the family, verb, synopsis and help summary, then two numbers that match its
// count of operands, then its options ("=" marks those that take a value, as with --rights). Only
// the listing row has false in the next field, which is also what its handler passes to open().
// The help prints the rows in this order.
constexpr CliCommand kFolderCommands[] = {
    {"folder", "list", "USER [--json]",
     "List a user's folders with their rights (tab-separated); a folder with a quota also "
     "shows the quota that holds there and what the folder holds now.",
     1, 1, "json", false, listFolders},
    {"folder", "add", "USER PATH [--rights RIGHTS] [--quota-bytes N] [--quota-files N]",
     "Give a user a local folder. It appears in the user's root under its last path "
     "component, which must differ from those of the user's other folders. Rights default "
     "to read,list,subdirs. A quota (bytes, with K, M, G or T for powers of 1024, and "
     "files; 0 or none: no limit) holds for every user writing into the folder or below it.",
     2, 2, "rights= quota-bytes= quota-files=", true, addFolder},
    {"folder", "remove", "USER FOLDER",
     "Take a folder from a user; FOLDER is its path or its last path component.", 2, 2, "", true,
     removeFolder},
    {"folder", "rights", "USER FOLDER RIGHTS",
     "Change a folder's rights. RIGHTS is a comma-separated list of read, write, delete, "
     "append (files), create, list, remove (folders) and subdirs (the rights apply below the "
     "folder too), which sets exactly those; or none; or edits such as +write,-delete.",
     3, 3, "", true, setRights},
    {"folder", "quota", "USER FOLDER [--quota-bytes N] [--quota-files N]",
     "Change a folder's quota: bytes (with K, M, G or T for powers of 1024) and number of "
     "files in the folder and below it, for every user writing there; 0 or none: no limit.",
     2, 2, "quota-bytes= quota-files=", true, setQuota},
};

}  // namespace

// A view of the static table; nothing is copied until commandTable appends it.
std::span<const CliCommand> folderCommands() {
  return kFolderCommands;
}

}  // namespace vemo::admin
