// MLSD, MLST, MDTM and MFMT. The rights follow LIST's: a folder's entries are seen by
// whoever may list it, the virtual root (the account's folders) by every account.
#include "ftp/fact_commands.h"

#include <memory>
#include <utility>
#include <vector>

#include "accounts/account_list.h"
#include "ftp/data_connection.h"
#include "ftp/data_job.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_stream.h"
#include "ftp/machine_listing.h"
#include "ftp/path_commands.h"
#include "ftp/reply_texts.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

constexpr char kRootPath[] = "/";

std::vector<AccountDirectory> accountFolders(FtpSession& session, SessionState& state) {
  const std::shared_ptr<Account> account = session.services().accounts.findAccount(state.userName);
  return account ? account->directories : std::vector<AccountDirectory>();
}

std::uint32_t rightsOf(FtpSession& session, SessionState& state, const std::string& localPath) {
  return session.services().accounts.permissionsFor(state.userName, localPath);
}

// What an entry of the file system is in a machine listing; empty for what the
// transfer commands refuse (devices, pipes, sockets).
std::optional<MachineEntryType> entryType(PathKind kind) {
  switch (kind) {
    case PathKind::File:
      return MachineEntryType::kFile;
    case PathKind::Folder:
      return MachineEntryType::kFolder;
    default:
      return std::nullopt;
  }
}

// A machine listing is read line by line: a name with a line end in it would make the
// rest of it look like an entry of its own, so such a name is left out.
bool fitsOneLine(const std::string& name) {
  return name.find_first_of("\r\n") == std::string::npos;
}

// The virtual root as an entry: no local folder, and every account may list it.
MachineEntry rootEntry(std::string name, MachineEntryType type) {
  MachineEntry entry;
  entry.name = std::move(name);
  entry.type = type;
  entry.rights = kDirList;
  return entry;
}

// The root's listing: the account's folders that exist, named as LIST names them.
std::string listRootFacts(FtpSession& session, SessionState& state) {
  const std::uint32_t facts = state.mlstFacts;
  std::string text = machineLine(rootEntry(".", MachineEntryType::kListedFolder), facts) + "\r\n";
  for (const AccountDirectory& directory : accountFolders(session, state)) {
    const std::string name = folderDisplayName(directory.path);
    const PathInfo info = pathInfo(directory.path);
    const std::optional<MachineEntryType> type = entryType(info.kind);
    if (name.empty() || !type || !fitsOneLine(name)) {
      continue;
    }
    text += machineLine(MachineEntry{name, *type, info, rightsOf(session, state, directory.path)},
                        facts);
    text += "\r\n";
  }
  return text;
}

// A local folder's listing: the folder itself first, then every entry (dot names too: a
// machine listing is read by programs, which decide for themselves what to show). The
// entries are read and their rights looked up as the client takes the lines.
std::shared_ptr<ListingSource> listFolderFacts(FtpSession& session, SessionState& state,
                                               const std::string& localFolder,
                                               const PathInfo& folderInfo,
                                               std::uint32_t folderRights) {
  const std::uint32_t facts = state.mlstFacts;
  std::string header =
      machineLine(MachineEntry{".", MachineEntryType::kListedFolder, folderInfo, folderRights},
                  facts) +
      "\r\n";
  const std::string prefix = localFolder.back() == '/' ? localFolder : localFolder + '/';
  AccountList* accounts = &session.services().accounts;  // outlives every session
  return folderListing(
      localFolder, std::move(header),
      [accounts, userName = state.userName, prefix, facts](std::string& out,
                                                           const FolderEntry& found) {
        const std::optional<MachineEntryType> type = entryType(found.info.kind);
        if (!type || !fitsOneLine(found.name)) {
          return;
        }
        const std::uint32_t rights = accounts->permissionsFor(userName, prefix + found.name);
        out += machineLine(MachineEntry{found.name, *type, found.info, rights}, facts);
        out += "\r\n";
      });
}

// The path as a reply shows it: no trailing "/" but for the root, and LF (which stands
// for a NUL the client sent) back as NUL, as PWD shows it.
std::string shownPath(std::string virtualPath) {
  while (virtualPath.size() > 1 && virtualPath.back() == '/') {
    virtualPath.pop_back();
  }
  const std::string quoted = quotedPath(virtualPath);
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::optional<FtpReply> handleMlsd(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const SessionPath path = argument.empty()
                               ? resolveVirtualPath(session, state, state.currentDirectory)
                               : resolveArgument(session, state, argument);
  DataJob job;
  job.kind = DataJobKind::kListing;
  job.userName = state.userName;
  if (path.virtualPath == kRootPath) {
    job.listing = textListing(listRootFacts(session, state));
    return session.dataConnection().startJob(std::move(job));
  }
  const PathInfo info = pathInfo(path.localPath);
  if ((path.permissions & kDirList) == 0) {
    return FtpReply(kReplyFileUnavailable, kTextNoAccess);
  }
  if (info.kind == PathKind::Missing) {
    return FtpReply(kReplyFileUnavailable, kTextFileNotFound);
  }
  if (info.kind != PathKind::Folder) {
    return FtpReply(kReplyBadArgument, "Not a folder: use MLST for a file.");
  }
  job.localPath = path.localPath;
  job.listing = listFolderFacts(session, state, path.localPath, info, path.permissions);
  return session.dataConnection().startJob(std::move(job));
}

std::optional<FtpReply> handleMlst(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const SessionPath path = argument.empty()
                               ? resolveVirtualPath(session, state, state.currentDirectory)
                               : resolveArgument(session, state, argument);
  if (path.virtualPath.empty()) {
    return FtpReply(kReplyFileUnavailable, kTextFileNotFound);
  }
  MachineEntry entry;
  if (path.virtualPath == kRootPath) {
    entry = rootEntry(kRootPath, MachineEntryType::kFolder);
  } else {
    // A name inside a folder is seen by whoever may list that folder; the account's own
    // folders, like the root's listing, by the account.
    std::string trimmed = path.virtualPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
      trimmed.pop_back();
    }
    const std::string parent = trimmed.substr(0, trimmed.rfind('/') + 1);
    if (parent != kRootPath &&
        (resolveVirtualPath(session, state, parent).permissions & kDirList) == 0) {
      return FtpReply(kReplyFileUnavailable, kTextNoAccess);
    }
    const PathInfo info = pathInfo(path.localPath);
    const std::optional<MachineEntryType> type = entryType(info.kind);
    if (!type) {
      return FtpReply(kReplyFileUnavailable, kTextFileNotFound);
    }
    entry = MachineEntry{shownPath(path.virtualPath), *type, info, path.permissions};
  }
  FtpReply reply(kReplyFileActionOk, "Listing " + entry.name);
  reply.bareInnerLines = true;
  reply.addLine(' ' + machineLine(entry, state.mlstFacts));
  reply.addLine("End");
  return reply;
}

std::optional<FtpReply> handleMdtm(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const SessionPath path = resolveArgument(session, state, argument);
  const PathInfo info = pathInfo(path.localPath);
  // As SIZE: a file the account may read.
  if (info.kind == PathKind::File && (path.permissions & kFileRead) != 0) {
    return FtpReply(kReplyFileStatus, machineTime(info.modified));
  }
  return FtpReply(kReplyFileUnavailable, kTextErrorAccessingFile);
}

std::optional<FtpReply> handleMfmt(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const std::size_t blank = argument.find(' ');
  const std::optional<std::time_t> time =
      blank == std::string::npos ? std::nullopt : parseMachineTime(argument.substr(0, blank));
  if (!time) {
    return FtpReply(kReplyBadArgument, "Syntax error: MFMT YYYYMMDDHHMMSS path");
  }
  const std::string name = argument.substr(blank + 1);
  const SessionPath path = resolveArgument(session, state, name);
  if ((path.permissions & kFileWrite) == 0) {
    return FtpReply(kReplyFileUnavailable, kTextNoAccess);
  }
  if (pathKind(path.localPath) != PathKind::File) {
    return FtpReply(kReplyFileUnavailable, kTextFileNotFound);
  }
  const TimeSet set = setModifiedTime(path.localPath, *time);
  if (set == TimeSet::kOutOfRange) {
    return FtpReply(kReplyBadArgument, "The file system cannot store that time.");
  }
  if (set != TimeSet::kSet) {
    return FtpReply(kReplyFileUnavailable, "Error setting the time.");
  }
  return FtpReply(kReplyFileStatus, "Modify=" + machineTime(*time) + "; " + name);
}

}  // namespace vemo
