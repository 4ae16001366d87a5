// DELE, MKD, RMD, RNFR, RNTO.
#include "ftp/file_commands.h"

#include "accounts/account.h"
#include "ftp/ftp_session.h"
#include "ftp/path_commands.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

constexpr char kTextNoAccess[] = "No access.";
constexpr char kTextFileNotFound[] = "File not found.";

FtpReply refusal(const char* text) {
  return FtpReply(kReplyFileUnavailable, text);
}

bool hasAll(std::uint32_t permissions, std::uint32_t needed) {
  return (permissions & needed) == needed;
}

// Resolves the argument into the session's localPath and returns its permission bits.
std::uint32_t resolveWithPermissions(SessionState& session, const std::string& argument,
                                     std::string* virtualPath = nullptr) {
  std::string path = buildPath(session, argument);
  if (virtualPath != nullptr) {
    *virtualPath = std::move(path);
  }
  return permissionsForPath(session.userName, session.localPath);
}

}  // namespace

FtpReply deleteFile(SessionState& session, const std::string& argument) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  if (!hasAll(resolveWithPermissions(session, argument), kFileDelete)) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(session.localPath) != PathKind::File) {
    return refusal(kTextFileNotFound);
  }
  if (!removeFile(session.localPath)) {
    return refusal("Error deleting file.");
  }
  return FtpReply(kReplyFileActionOk, "File deleted.");
}

FtpReply makeDirectory(SessionState& session, const std::string& argument) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  std::string virtualPath;
  if (!hasAll(resolveWithPermissions(session, argument, &virtualPath), kDirCreate)) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(session.localPath) == PathKind::Folder) {
    return refusal("Directory already exists.");
  }
  if (!createFolder(session.localPath)) {
    return refusal("Error creating directory.");
  }
  return FtpReply(kReplyPathCreated, quotedPath(virtualPath));
}

FtpReply removeDirectory(SessionState& session, const std::string& argument) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  if (!hasAll(resolveWithPermissions(session, argument), kDirRemove)) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(session.localPath) != PathKind::Folder) {
    return refusal("Directory not found.");
  }
  if (!removeFolder(session.localPath)) {
    return refusal("Error deleting directory.");
  }
  return FtpReply(kReplyFileActionOk, "Directory deleted.");
}

FtpReply beginRename(SessionState& session, const std::string& argument) {
  // Set whatever the outcome: only a directly following RNTO may use the pair.
  session.lastCommandMarker = kAfterRnfr;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  if (!hasAll(resolveWithPermissions(session, argument), kFileRead | kFileDelete)) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(session.localPath) != PathKind::File) {
    return refusal(kTextFileNotFound);  // folders cannot be renamed
  }
  session.renameFrom = session.localPath;
  return FtpReply(kReplyRestartMarker, "Ok.");
}

FtpReply finishRename(SessionState& session, const std::string& argument) {
  const bool afterRnfr = session.lastCommandMarker == kAfterRnfr;
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  if (!hasAll(resolveWithPermissions(session, argument), kFileWrite) || !afterRnfr) {
    return refusal(kTextNoAccess);
  }
  if (pathKind(session.renameFrom) != PathKind::File) {
    return refusal(kTextFileNotFound);
  }
  if (!moveFileNoReplace(session.renameFrom, session.localPath)) {
    return refusal("Rename failed.");
  }
  return FtpReply(kReplyFileActionOk, "Rename succeeded.");
}

std::optional<FtpReply> handleDele(FtpSession& session, const std::string& argument) {
  return deleteFile(session, argument);
}

std::optional<FtpReply> handleMkd(FtpSession& session, const std::string& argument) {
  return makeDirectory(session, argument);
}

std::optional<FtpReply> handleRmd(FtpSession& session, const std::string& argument) {
  return removeDirectory(session, argument);
}

std::optional<FtpReply> handleRnfr(FtpSession& session, const std::string& argument) {
  return beginRename(session, argument);
}

std::optional<FtpReply> handleRnto(FtpSession& session, const std::string& argument) {
  return finishRename(session, argument);
}

}  // namespace vemo
