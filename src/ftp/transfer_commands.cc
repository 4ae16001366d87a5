// RETR, STOR, APPE and STOU: permission, existence and ratio checks, then a job for
// the session's data connection.
#include <algorithm>
#include <climits>
#include <limits>
#include <memory>
#include <string_view>

#include "accounts/account_list.h"
#include "ftp/data_commands.h"
#include "ftp/data_connection.h"
#include "ftp/folder_quotas.h"
#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"
#include "ftp/transfer_loops.h"
#include "ftp/upload_temporary.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

constexpr char kUniqueBaseName[] = "file";
constexpr int kUniqueNameAttempts = 9999;

// True when the file system can hold a file under `localPath`: no name in it longer
// than NAME_MAX bytes and the whole path shorter than PATH_MAX. Checked before a data
// connection opens, so an upload is not announced that could only fail.
bool fitsFileSystem(std::string_view localPath) {
  if (localPath.size() >= PATH_MAX) {
    return false;
  }
  std::size_t start = 0;
  while (start <= localPath.size()) {
    std::size_t end = localPath.find('/', start);
    if (end == std::string_view::npos) {
      end = localPath.size();
    }
    if (end - start > NAME_MAX) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// True when downloading `size` more bytes would take the account past its ratio: a
// ratio of N allows N bytes down for every byte up, over the account's whole history.
bool ratioExceeded(const Account& account, std::uint64_t size) {
  if (account.ratio <= 0) {
    return false;
  }
  const std::uint64_t downloaded = account.bytesDownloaded();
  const std::uint64_t wanted = size > std::numeric_limits<std::uint64_t>::max() - downloaded
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : downloaded + size;
  return wanted / static_cast<std::uint64_t>(account.ratio) > account.bytesUploaded();
}

FtpReply retrieve(FtpSession& session, SessionState& state, const std::string& argument,
                  bool afterRest) {
  const SessionPath path = resolveArgument(session, state, argument);
  const std::uint32_t rights = path.permissions;
  if ((rights & kFileRead) == 0) {
    return FtpReply(kReplyFileUnavailable, kTextNoAccess);
  }
  const PathInfo info = pathInfo(path.localPath);
  if (info.kind != PathKind::File) {
    return FtpReply(kReplyNoSuchFile, kTextFileNotFound);
  }
  const std::shared_ptr<Account> account = session.services().accounts.findAccount(state.userName);
  if (account && ratioExceeded(*account, info.size)) {
    return FtpReply(kReplyRatioExceeded, "Ratio exceeded! Please upload.");
  }
  DataJob job;
  job.kind = DataJobKind::kSend;
  job.userName = state.userName;
  job.localPath = path.localPath;
  job.virtualPath = path.virtualPath;
  job.fileName = baseName(path.localPath);
  job.restartOffset = afterRest ? state.restartOffset : 0;
  job.binary = state.binaryType;
  return session.startDataJob(std::move(job));
}

// A 552 when a folder's quota refuses the upload before it begins: a new file more than
// a files quota allows, ALLO announced more than fits, or a bytes quota already full.
std::optional<FtpReply> quotaRefusal(FtpSession& session, const DataJob& job) {
  switch (session.services().quotas.check(uploadPlanFor(job))) {
    case QuotaRefusal::kNone:
      return std::nullopt;
    case QuotaRefusal::kBytes:
      return FtpReply(kReplyStorageExceeded, kTextQuotaBytes);
    case QuotaRefusal::kFiles:
      return FtpReply(kReplyStorageExceeded, kTextQuotaFiles);
  }
  return std::nullopt;
}

FtpReply store(FtpSession& session, SessionState& state, const std::string& argument, bool append,
               bool afterRest) {
  const SessionPath path = resolveArgument(session, state, argument);
  const std::uint32_t rights = path.permissions;
  const std::uint32_t needed = append ? (kFileWrite | kFileAppend) : kFileWrite;
  if (path.accountFolder) {
    // Also when the folder has gone from disk: a file must never take its place.
    return FtpReply(kReplyFileUnavailable, kTextNoAccess);
  }
  if ((rights & needed) != needed) {
    return FtpReply(kReplyNoWriteAccess, kTextNoAccess);
  }
  if (!fitsFileSystem(path.localPath)) {
    return FtpReply(kReplyNoWriteAccess, kTextNameTooLong);
  }
  // Replacing or extending an existing file also needs the right to delete it.
  const PathInfo info = pathInfo(path.localPath);
  const PathKind kind = info.kind;
  if (kind != PathKind::Missing && (kind != PathKind::File || (rights & kFileDelete) == 0)) {
    return FtpReply(kReplyNoWriteAccess, kTextNoAccess);
  }
  // REST before STOR resumes an upload: the file keeps its first bytes and the upload
  // writes on from there, so it must already hold them.
  const std::int64_t offset =
      afterRest && !append ? std::max<std::int64_t>(state.restartOffset, 0) : 0;
  if (offset > 0 && (kind != PathKind::File || info.size < static_cast<std::uint64_t>(offset))) {
    return FtpReply(kReplyBadRestart, "Restart offset beyond the end of the file.");
  }
  DataJob job;
  job.kind = DataJobKind::kReceive;
  job.userName = state.userName;
  job.localPath = path.localPath;
  job.virtualPath = path.virtualPath;
  job.fileName = baseName(path.localPath);
  job.binary = state.binaryType;
  job.append = append;
  job.restartOffset = offset;
  // A new name is written in place (its readers can only be ones that came after the
  // upload began); an existing file is replaced whole or not at all.
  job.replace = !append && offset == 0 && kind == PathKind::File;
  job.announced = state.allocateBytes;
  if (const std::optional<FtpReply> refused = quotaRefusal(session, job)) {
    return *refused;
  }
  return session.startDataJob(std::move(job));
}

// The name STOU stores under: the name the client suggests (its last segment), else
// "file", and if that is taken the first free "name.1", "name.2", ... The name is taken
// by making the empty file, so two sessions never get the same one.
std::optional<std::string> reserveUniqueName(const std::string& localFolder,
                                             const std::string& suggestion) {
  std::string base = suggestion.substr(suggestion.rfind('/') + 1);
  // A hidden temporary's name is never handed out.
  const bool suggested =
      !base.empty() && base != "." && base != ".." && !isUploadTemporaryName(base);
  if (!suggested) {
    base = kUniqueBaseName;
  }
  const std::string prefix = localFolder.back() == '/' ? localFolder : localFolder + '/';
  for (int n = suggested ? 0 : 1; n <= kUniqueNameAttempts; ++n) {
    const std::string name = n == 0 ? base : base + '.' + std::to_string(n);
    if (createNewFile(prefix + name)) {
      return name;
    }
  }
  return std::nullopt;
}

FtpReply storeUnique(FtpSession& session, SessionState& state, const std::string& argument) {
  const SessionPath folder = resolveVirtualPath(session, state, state.currentDirectory);
  if (folder.localPath.empty() || pathKind(folder.localPath) != PathKind::Folder ||
      (folder.permissions & kFileWrite) == 0) {
    return FtpReply(kReplyNoWriteAccess, kTextNoAccess);
  }
  if (!fitsFileSystem(folder.localPath + "/" + argument.substr(argument.rfind('/') + 1))) {
    return FtpReply(kReplyNoWriteAccess, kTextNameTooLong);
  }
  const std::optional<std::string> name = reserveUniqueName(folder.localPath, argument);
  if (!name) {
    return FtpReply(kReplyNoWriteAccess, "No unique name could be made.");
  }
  const std::string localPath =
      (folder.localPath.back() == '/' ? folder.localPath : folder.localPath + '/') + *name;
  if ((session.services().accounts.permissionsFor(state.userName, localPath) & kFileWrite) == 0) {
    removeFile(localPath);
    return FtpReply(kReplyNoWriteAccess, kTextNoAccess);
  }
  DataJob job;
  job.kind = DataJobKind::kReceive;
  job.userName = state.userName;
  job.localPath = localPath;
  job.fileName = *name;
  job.virtualPath =
      (folder.virtualPath.empty() || folder.virtualPath.back() != '/' ? folder.virtualPath + '/'
                                                                      : folder.virtualPath) +
      *name;
  job.binary = state.binaryType;
  job.uniqueName = true;
  job.announced = state.allocateBytes;
  if (std::optional<FtpReply> refused = quotaRefusal(session, job)) {
    removeFile(localPath);
    return *refused;
  }
  FtpReply reply = session.dataConnection().startJob(std::move(job));
  if (reply.code != kReplyOpeningData && reply.code != kReplyConnectionOpen) {
    removeFile(localPath);  // no upload will come: the name is free again
    return reply;
  }
  // RFC 1123 names the file in the opening reply.
  reply.lines = {"FILE: " + *name};
  return reply;
}

std::optional<FtpReply> finish(FtpSession& /*session*/, SessionState& state, FtpReply reply) {
  state.restartOffset = 0;      // a REST offset serves at most the one RETR right after it
  state.allocateBytes.reset();  // and ALLO the one upload after it
  return reply;
}

}  // namespace

std::optional<FtpReply> handleRetr(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const bool afterRest = state.lastCommandMarker == CommandMarker::kAfterRest;
  return finish(session, state, retrieve(session, state, argument, afterRest));
}

std::optional<FtpReply> handleStor(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const bool afterRest = state.lastCommandMarker == CommandMarker::kAfterRest;
  return finish(session, state, store(session, state, argument, false, afterRest));
}

std::optional<FtpReply> handleAppe(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  return finish(session, state, store(session, state, argument, true, false));
}

std::optional<FtpReply> handleStou(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  return finish(session, state, storeUnique(session, state, argument));
}

}  // namespace vemo
