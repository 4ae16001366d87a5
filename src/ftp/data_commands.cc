// The data-channel family as far as it goes without a data connection.
#include "ftp/data_commands.h"

#include <limits>

#include "accounts/account_list.h"
#include "ftp/ftp_session.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

FtpReply noDataConnection(FtpSession& session) {
  session.lastCommandMarker = kAfterNone;
  return FtpReply(kReplyNoDataConnection, "No TCP session established.");
}

}  // namespace

std::optional<FtpReply> handlePort(FtpSession& session, const std::string&) {
  // Accepted whatever the argument; with no channel to arm, the next data command is
  // refused as after an invalid PORT.
  session.lastCommandMarker = kAfterNone;
  return FtpReply(kReplyOk, "Ok.");
}

std::optional<FtpReply> handlePasv(FtpSession& session, const std::string&) {
  return noDataConnection(session);
}

std::optional<FtpReply> handleList(FtpSession& session, const std::string&) {
  return noDataConnection(session);
}

std::optional<FtpReply> handleNlst(FtpSession& session, const std::string&) {
  return noDataConnection(session);
}

std::optional<FtpReply> handleRetr(FtpSession& session, const std::string&) {
  session.restartOffset = 0;
  return noDataConnection(session);
}

std::optional<FtpReply> handleStor(FtpSession& session, const std::string&) {
  session.restartOffset = 0;
  return noDataConnection(session);
}

std::optional<FtpReply> handleAppe(FtpSession& session, const std::string&) {
  session.restartOffset = 0;
  return noDataConnection(session);
}

std::int64_t parseRestartOffset(const std::string& argument) {
  std::size_t i = 0;
  while (i < argument.size() && (argument[i] == ' ' || argument[i] == '\t')) {
    ++i;
  }
  bool negative = false;
  if (i < argument.size() && (argument[i] == '+' || argument[i] == '-')) {
    negative = argument[i] == '-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < argument.size() && argument[i] >= '0' && argument[i] <= '9'; ++i) {
    const int digit = argument[i] - '0';
    if (value > (kMax - digit) / 10) {
      value = kMax;
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

std::optional<FtpReply> handleRest(FtpSession& session, const std::string& argument) {
  session.lastCommandMarker = kAfterRest;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  session.restartOffset = parseRestartOffset(argument);
  return FtpReply(kReplyRestartMarker, "REST supported.");
}

std::optional<FtpReply> handleSize(FtpSession& session, const std::string& argument) {
  session.lastCommandMarker = kAfterNone;
  const std::shared_ptr<Account> account = AccountList::instance().findAccount(session.userName);
  const ResolvedPath path =
      buildPath(account ? account->directories : std::vector<AccountDirectory>{},
                session.currentDirectory, argument);
  session.localPath = path.localPath;
  const PathInfo info = pathInfo(session.localPath);
  const std::uint32_t rights = permissionsForPath(session.userName, session.localPath);
  if (info.kind == PathKind::Folder && (rights & kDirList) != 0) {
    return FtpReply(kReplyFileStatus, "0");
  }
  if (info.kind == PathKind::File && (rights & kFileRead) != 0) {
    return FtpReply(kReplyFileStatus, std::to_string(info.size));
  }
  return FtpReply(kReplyFileUnavailable, "Error accessing file.");
}

}  // namespace vemo
