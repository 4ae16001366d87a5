// RETR, STOR and APPE: permission, existence and ratio checks, then a job for the
// session's data connection.
#include <limits>
#include <memory>

#include "accounts/account_list.h"
#include "ftp/data_commands.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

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

FtpReply retrieve(FtpSession& session, const std::string& argument, bool afterRest) {
  const SessionPath path = resolveArgument(session, argument);
  const std::uint32_t rights = path.permissions;
  if ((rights & kFileRead) == 0) {
    return FtpReply(kReplyFileUnavailable, "No access.");
  }
  const PathInfo info = pathInfo(path.localPath);
  if (info.kind != PathKind::File) {
    return FtpReply(kReplyNoSuchFile, "File not found.");
  }
  const std::shared_ptr<Account> account =
      session.services().accounts.findAccount(session.userName);
  if (account && ratioExceeded(*account, info.size)) {
    return FtpReply(kReplyRatioExceeded, "Ratio exceeded! Please upload.");
  }
  DataJob job;
  job.kind = DataJobKind::kSend;
  job.userName = session.userName;
  job.localPath = path.localPath;
  job.fileName = baseName(path.localPath);
  job.restartOffset = afterRest ? session.restartOffset : 0;
  job.binary = session.binaryType;
  return session.startDataJob(std::move(job));
}

FtpReply store(FtpSession& session, const std::string& argument, bool append) {
  const SessionPath path = resolveArgument(session, argument);
  const std::uint32_t rights = path.permissions;
  const std::uint32_t needed = append ? (kFileWrite | kFileAppend) : kFileWrite;
  if (path.accountFolder) {
    // Also when the folder has gone from disk: a file must never take its place.
    return FtpReply(kReplyFileUnavailable, "No access.");
  }
  if ((rights & needed) != needed) {
    return FtpReply(kReplyNoWriteAccess, "No access.");
  }
  // Replacing or extending an existing file also needs the right to delete it.
  const PathKind kind = pathKind(path.localPath);
  if (kind != PathKind::Missing && (kind != PathKind::File || (rights & kFileDelete) == 0)) {
    return FtpReply(kReplyNoWriteAccess, "No access.");
  }
  DataJob job;
  job.kind = DataJobKind::kReceive;
  job.userName = session.userName;
  job.localPath = path.localPath;
  job.fileName = baseName(path.localPath);
  job.binary = session.binaryType;
  job.append = append;
  return session.startDataJob(std::move(job));
}

std::optional<FtpReply> finish(FtpSession& session, FtpReply reply) {
  session.restartOffset = 0;  // a REST offset serves at most the one RETR right after it
  return reply;
}

}  // namespace

std::optional<FtpReply> handleRetr(FtpSession& session, const std::string& argument) {
  const bool afterRest = session.lastCommandMarker == kAfterRest;
  return finish(session, retrieve(session, argument, afterRest));
}

std::optional<FtpReply> handleStor(FtpSession& session, const std::string& argument) {
  return finish(session, store(session, argument, false));
}

std::optional<FtpReply> handleAppe(FtpSession& session, const std::string& argument) {
  return finish(session, store(session, argument, true));
}

}  // namespace vemo
