// DELE, MKD, RMD, RNFR, RNTO.
#include "ftp/file_commands.h"

#include "accounts/account.h"
#include "ftp/folder_quotas.h"
#include "ftp/ftp_session.h"
#include "ftp/path_commands.h"
#include "ftp/reply_texts.h"
#include "ftp/upload_temporary.h"
#include "ftp/virtual_fs.h"
#include "hooks/event_hooks.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/transfer_file.h"

namespace vemo {
namespace {

FtpReply refusal(const char* text) {
  return FtpReply(kReplyFileUnavailable, text);
}

bool hasAll(std::uint32_t permissions, std::uint32_t needed) {
  return (permissions & needed) == needed;
}

// A change done: handed to the event hooks before its reply goes out (posting never waits).
FtpReply done(FtpSession& session, const SessionState& state, HookEventKind kind,
              const SessionPath& path, FtpReply reply) {
  HookEvent event;
  event.kind = kind;
  event.session = state.sessionId;
  event.user = state.userName;
  event.address = state.peerAddress;
  if (kind == HookEventKind::kRename) {
    event.path = state.renameFrom;
    event.virtualPath = state.renameFromVirtual;
    event.targetPath = path.localPath;
    event.targetVirtualPath = path.virtualPath;
  } else {
    event.path = path.localPath;
    event.virtualPath = path.virtualPath;
  }
  event.code = reply.code;
  session.services().hooks.post(std::move(event));
  return reply;
}

struct FolderContent {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// What a folder about to be renamed holds, as a quota counts it.
FolderContent folderContent(const std::string& localPath) {
  FolderContent content;
  const std::atomic<bool> never{false};
  walkFolderFiles(
      localPath,
      [&](const std::string&, std::string_view name, std::uint64_t size) {
        if (!isUploadTemporaryName(name)) {
          content.bytes += size;
          ++content.files;
        }
      },
      never);
  return content;
}

}  // namespace

std::optional<FtpReply> handleDele(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const SessionPath path = resolveArgument(session, state, argument);
  if (!hasAll(path.permissions, kFileDelete) || path.accountFolder) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(path.localPath) != PathKind::File) {
    return refusal(kTextFileNotFound);
  }
  // Held through the removal: an upload cannot start on the file while it goes, and one
  // that is writing it keeps it.
  const UploadLockGuard lock(path.localPath);
  if (lock.state() == UploadLockState::kBusy) {
    return FtpReply(kReplyFileBusy, kTextUnderUpload);
  }
  const std::uint64_t size = pathInfo(path.localPath).size;
  if (!removeFile(path.localPath)) {
    return refusal("Error deleting file.");
  }
  session.services().quotas.fileRemoved(path.localPath, size);
  return done(session, state, HookEventKind::kDelete, path,
              FtpReply(kReplyFileActionOk, "File deleted."));
}

std::optional<FtpReply> handleMkd(FtpSession& session, SessionState& state,
                                  const std::string& argument) {
  const SessionPath path = resolveArgument(session, state, argument);
  if (!hasAll(path.permissions, kDirCreate)) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(path.localPath) == PathKind::Folder) {
    return refusal("Directory already exists.");
  }
  if (!createFolder(path.localPath)) {
    return refusal("Error creating directory.");
  }
  return done(session, state, HookEventKind::kMakeFolder, path,
              FtpReply(kReplyPathCreated, quotedPath(path.virtualPath)));
}

std::optional<FtpReply> handleRmd(FtpSession& session, SessionState& state,
                                  const std::string& argument) {
  const SessionPath path = resolveArgument(session, state, argument);
  if (!hasAll(path.permissions, kDirRemove) || path.accountFolder) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(path.localPath) != PathKind::Folder) {
    return refusal("Directory not found.");
  }
  if (!removeFolder(path.localPath)) {
    return refusal("Error deleting directory.");
  }
  return done(session, state, HookEventKind::kRemoveFolder, path,
              FtpReply(kReplyFileActionOk, "Directory deleted."));
}

std::optional<FtpReply> handleRnfr(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  // Only a source this RNFR accepted may be renamed: a refused one must not leave the
  // source of an earlier RNFR armed for the next RNTO.
  state.renameFrom.clear();
  const SessionPath path = resolveArgument(session, state, argument);
  // A folder leaves its place as RMD would take it away, so it takes RMD's right.
  if (pathKind(path.localPath) == PathKind::Folder) {
    if (!hasAll(path.permissions, kDirRemove) || path.accountFolder) {
      return refusal(kTextNoAccess);
    }
    state.renameFrom = path.localPath;
    state.renameFromVirtual = path.virtualPath;
    return FtpReply(kReplyRestartMarker, kTextOk);
  }
  if (!hasAll(path.permissions, kFileRead | kFileDelete) || path.accountFolder) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(path.localPath) != PathKind::File) {
    return refusal(kTextFileNotFound);
  }
  if (UploadLockGuard(path.localPath).state() == UploadLockState::kBusy) {
    return FtpReply(kReplyFileBusy, kTextUnderUpload);
  }
  state.renameFrom = path.localPath;
  state.renameFromVirtual = path.virtualPath;
  return FtpReply(kReplyRestartMarker, kTextOk);
}

std::optional<FtpReply> handleRnto(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const bool afterRnfr =
      state.lastCommandMarker == CommandMarker::kAfterRnfr;  // the previous command
  const SessionPath path = resolveArgument(session, state, argument);
  // A folder arrives as MKD would make it, so it takes MKD's right where it arrives.
  const bool folder = afterRnfr && pathKind(state.renameFrom) == PathKind::Folder;
  if (!hasAll(path.permissions, folder ? kDirCreate : kFileWrite) || !afterRnfr ||
      state.renameFrom.empty() || path.accountFolder) {
    return refusal(kTextNoAccess);
  }
  FolderQuotas& quotas = session.services().quotas;
  if (folder) {
    // What the folder holds moves with it: into a quota folder only when it fits there.
    const FolderContent content = quotas.crossesQuota(state.renameFrom, path.localPath)
                                      ? folderContent(state.renameFrom)
                                      : FolderContent{};
    if (!quotas.moveUsage(state.renameFrom, path.localPath, content.bytes, content.files, true)) {
      return FtpReply(kReplyStorageExceeded, kTextQuotaBytes);
    }
    if (!moveFolderNoReplace(state.renameFrom, path.localPath)) {
      quotas.moveUsage(path.localPath, state.renameFrom, content.bytes, content.files, false);
      return refusal(kTextRenameFailed);
    }
    return done(session, state, HookEventKind::kRename, path,
                FtpReply(kReplyFileActionOk, kTextRenameSucceeded));
  }
  if (pathKind(state.renameFrom) != PathKind::File) {
    return refusal(kTextFileNotFound);
  }
  // An upload may have begun since RNFR.
  const UploadLockGuard lock(state.renameFrom);
  if (lock.state() == UploadLockState::kBusy) {
    return FtpReply(kReplyFileBusy, kTextUnderUpload);
  }
  const std::uint64_t size = pathInfo(state.renameFrom).size;
  if (!quotas.moveUsage(state.renameFrom, path.localPath, size, 1, true)) {
    return FtpReply(kReplyStorageExceeded, kTextQuotaBytes);
  }
  if (!moveFileNoReplace(state.renameFrom, path.localPath)) {
    quotas.moveUsage(path.localPath, state.renameFrom, size, 1, false);
    return refusal(kTextRenameFailed);
  }
  return done(session, state, HookEventKind::kRename, path,
              FtpReply(kReplyFileActionOk, kTextRenameSucceeded));
}

}  // namespace vemo
