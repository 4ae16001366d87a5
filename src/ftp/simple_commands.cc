// The simple commands.
#include "ftp/simple_commands.h"

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/ftp_session.h"

namespace vemo {
namespace {

constexpr char kOk[] = "Ok.";

}  // namespace

std::optional<FtpReply> handleAcct(FtpSession&, const std::string&) {
  return FtpReply(kReplySuperfluous, "Command not implemented, superfluous at this site.");
}

std::optional<FtpReply> handleAbor(FtpSession& session, const std::string&) {
  // Stops a running transfer (whose own final reply goes out first) and closes the
  // data sockets.
  session.dataConnection().reset();
  return FtpReply(kReplyTransferOk, kOk);
}

std::optional<FtpReply> handleQuit(FtpSession& session, const std::string&) {
  session.sessionActive = false;  // the loop ends once this reply is out
  FtpReply reply(kReplyGoodbye);
  const std::string bye = session.services().settings.GetString(kSettingBye);
  if (bye.empty()) {
    reply.addLine("Bye.");
  } else {
    reply.lines = settingTextLines(bye);
  }
  return reply;
}

std::optional<FtpReply> handleSyst(FtpSession&, const std::string&) {
  return FtpReply(kReplySystemType, "UNIX Type: L8");
}

std::optional<FtpReply> handleType(FtpSession& session, const std::string& argument) {
  const char first = argument.empty() ? '\0' : argument.front();
  switch (first) {
    case 'A':
    case 'a':
      session.binaryType = false;
      return FtpReply(kReplyOk, "Type set to ASCII.");
    case 'I':
    case 'i':
    case 'L':
    case 'l':
      session.binaryType = true;
      return FtpReply(kReplyOk, "Type set to binary.");
    default:
      return FtpReply(kReplyOk, "Type not changed.");
  }
}

std::optional<FtpReply> handleStru(FtpSession&, const std::string& argument) {
  if (argument == "F" || argument == "f") {
    return FtpReply(kReplyOk, kOk);
  }
  return FtpReply(kReplyNotSupported, "Obsolete command.");
}

std::optional<FtpReply> handleMode(FtpSession&, const std::string& argument) {
  if (argument == "S" || argument == "s") {
    return FtpReply(kReplyOk, kOk);
  }
  return FtpReply(kReplyNotSupported, "Obsolete command.");
}

std::optional<FtpReply> handleNoop(FtpSession&, const std::string&) {
  return FtpReply(kReplyOk, kOk);
}

std::optional<FtpReply> handleStat(FtpSession&, const std::string&) {
  return FtpReply(kReplySuperfluous, kOk);
}

std::optional<FtpReply> handleHelp(FtpSession&, const std::string& argument) {
  if (argument == "SITE") {
    return FtpReply(kReplyHelp, "No site commands available.");
  }
  return FtpReply(kReplyHelp, "Please refer to FTP documentation.");
}

std::optional<FtpReply> handleSite(FtpSession& session, const std::string& argument) {
  const std::string verb = argument.substr(0, 5);
  if (verb == "chmod" || verb == "CHMOD") {
    if (!session.loggedIn) {
      return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
    }
    return FtpReply(kReplyUnknownCommand, "Command not implemented.");
  }
  return FtpReply(kReplyBadArgument, "Unknown parameter.");
}

std::optional<FtpReply> handleAllo(FtpSession&, const std::string&) {
  return FtpReply(kReplySuperfluous, kOk);
}

}  // namespace vemo
