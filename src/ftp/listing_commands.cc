// LIST and NLST: the listing of the current directory is built here, on the session's
// thread, and handed to the data connection as one text.
#include "accounts/account.h"
#include "accounts/account_list.h"
#include "ftp/data_commands.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/listing_format.h"
#include "ftp/virtual_fs.h"

namespace vemo {
namespace {

// Only this exact argument shows hidden entries; any other argument, a path included,
// is ignored: the command always lists the current directory.
constexpr char kShowHiddenArgument[] = "-la";

std::optional<FtpReply> listCurrentDirectory(FtpSession& session, const std::string& argument,
                                             bool longFormat) {
  const SessionPath current = resolveVirtualPath(session, session.currentDirectory);
  session.currentDirectory = current.virtualPath;
  DataJob job;
  job.kind = DataJobKind::kListing;
  job.userName = session.userName;
  if (session.currentDirectory == "/") {
    // The root lists the account's folders whatever their rights.
    const std::shared_ptr<Account> account =
        session.services().accounts.findAccount(session.userName);
    job.listingText =
        account ? listRoot(session.userName, account->directories, longFormat) : std::string();
  } else if ((current.permissions & kDirList) != 0) {
    job.localPath = current.localPath;
    job.listingText = listDirectory(session.userName, current.localPath, longFormat,
                                    argument == kShowHiddenArgument);
  } else {
    return FtpReply(kReplyFileUnavailable, "No access.");
  }
  return session.dataConnection().startJob(std::move(job));
}

}  // namespace

std::optional<FtpReply> handleList(FtpSession& session, const std::string& argument) {
  return listCurrentDirectory(session, argument, true);
}

std::optional<FtpReply> handleNlst(FtpSession& session, const std::string& argument) {
  return listCurrentDirectory(session, argument, false);
}

}  // namespace vemo
