// LIST and NLST: what to list is worked out here, on the session's thread; the data
// connection then reads the folder and sends its lines as the client takes them. Without a path the
// current directory is listed; a path names a folder, a file or (in its last component) a wildcard
// pattern, and is looked at without moving the session's current directory.
#include <memory>
#include <utility>

#include "accounts/account_list.h"
#include "ftp/data_commands.h"
#include "ftp/data_connection.h"
#include "ftp/data_job.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_format.h"
#include "ftp/listing_target.h"
#include "ftp/reply_texts.h"
#include "ftp/upload_temporary.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

bool mayList(FtpSession& session, SessionState& state, const std::string& localFolder) {
  return !state.userName.empty() && !localFolder.empty() &&
         (session.services().accounts.permissionsFor(state.userName, localFolder) & kDirList) != 0;
}

std::vector<AccountDirectory> accountFolders(FtpSession& session, SessionState& state) {
  const std::shared_ptr<Account> account = session.services().accounts.findAccount(state.userName);
  return account ? account->directories : std::vector<AccountDirectory>();
}

std::optional<FtpReply> listCurrentDirectory(FtpSession& session, SessionState& state,
                                             ListingOptions options) {
  const SessionPath current = resolveVirtualPath(session, state, state.currentDirectory);
  state.currentDirectory = current.virtualPath;
  DataJob job;
  job.kind = DataJobKind::kListing;
  job.userName = state.userName;
  if (state.currentDirectory == "/") {
    // The root lists the account's folders whatever their rights.
    job.listing = textListing(listRoot(state.userName, accountFolders(session, state), options));
  } else if ((current.permissions & kDirList) != 0) {
    job.localPath = current.localPath;
    job.listing = streamDirectory(state.userName, current.localPath, std::move(options));
  } else {
    return FtpReply(kReplyFileUnavailable, kTextNoAccess);
  }
  return session.startDataJob(std::move(job));
}

// The one line of a file; a names-only line names it as the client can fetch it.
std::string fileLine(const std::string& userName, const ListingTarget& target, bool longFormat) {
  const std::string name = baseName(target.localPath);
  if (!longFormat) {
    return shortListingLine(target.namePrefix + name);
  }
  const PathInfo info = pathInfo(target.localPath);
  return longListingLine(userName, listingEntryOf(name, info));
}

std::optional<FtpReply> listPath(FtpSession& session, SessionState& state, const std::string& path,
                                 ListingOptions options) {
  const std::vector<AccountDirectory> folders = accountFolders(session, state);
  const ListingTarget target = findListingTarget(folders, state.currentDirectory, path);
  if (target.kind == ListingTargetKind::kRootPattern ||
      target.kind == ListingTargetKind::kFolderPattern) {
    // The pattern decides about dot names, and the names of short lines keep the
    // folder part of the path so that each can be fetched as it stands.
    const bool dotNames = options.showHidden;
    options.showHidden = true;
    // Kept by value: the folder is read on the data connection's thread, later.
    options.keep = [pattern = target.pattern, dotNames](const std::string& name) {
      return wildcardMatch(pattern, name, dotNames);
    };
    options.shortPrefix = target.namePrefix;
  }
  DataJob job;
  job.kind = DataJobKind::kListing;
  job.userName = state.userName;
  switch (target.kind) {
    case ListingTargetKind::kRoot:
    case ListingTargetKind::kRootPattern:
      job.listing = textListing(listRoot(state.userName, folders, options));
      return session.startDataJob(std::move(job));
    case ListingTargetKind::kFolder:
      if (!mayList(session, state, target.localPath)) {
        return FtpReply(kReplyFileUnavailable, kTextNoAccess);
      }
      break;
    default:
      // A name inside a folder is seen only by whoever may list that folder: to anyone
      // else a missing name looks like any other.
      if (!target.parentPath.empty() && !mayList(session, state, target.parentPath)) {
        return FtpReply(kReplyFileUnavailable, kTextNoAccess);
      }
      if (target.kind == ListingTargetKind::kMissing ||
          (target.kind == ListingTargetKind::kFile &&
           isUploadTemporaryName(baseName(target.localPath)))) {
        return FtpReply(kReplyFileUnavailable, kTextFileNotFound);
      }
      break;
  }
  job.localPath = target.localPath;
  job.listing = target.kind == ListingTargetKind::kFile
                    ? textListing(fileLine(state.userName, target, options.longFormat))
                    : streamDirectory(state.userName, target.localPath, std::move(options));
  return session.startDataJob(std::move(job));
}

std::optional<FtpReply> listCommand(FtpSession& session, SessionState& state,
                                    const std::string& argument, bool longFormat) {
  const ListingRequest request = parseListingArgument(argument);
  ListingOptions options;
  options.longFormat = longFormat;
  options.showHidden = request.showHidden;
  if (request.path.empty()) {
    return listCurrentDirectory(session, state, std::move(options));
  }
  return listPath(session, state, request.path, std::move(options));
}

}  // namespace

std::optional<FtpReply> handleList(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  return listCommand(session, state, argument, true);
}

std::optional<FtpReply> handleNlst(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  return listCommand(session, state, argument, false);
}

}  // namespace vemo
