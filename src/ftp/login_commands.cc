// USER and PASS.
#include "ftp/login_commands.h"

#include <algorithm>
#include <chrono>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"
#include "ftp/tls_service.h"
#include "logs/transfer_log.h"

namespace vemo {
namespace {

// Records an admitted login: the session is logged in as `name`, at the root, in ASCII,
// with the account's idle time-out. A login this session had counted before is released
// first, so each session holds at most one count.
FtpReply completeLogin(FtpSession& session) {
  AccountList& accounts = session.services().accounts;
  if (session.loginCounted) {
    accounts.releaseLogin(session.countedUserName, session.peerAddress);
  }
  session.loginCounted = true;
  session.countedUserName = session.userName;
  session.binaryType = false;
  session.loggedIn = true;
  session.currentDirectory = "/";
  session.account = accounts.findAccount(session.userName);
  if (session.account) {
    session.idleTimeoutSeconds = session.account->timeoutSeconds;
  }
  if (TlsStream* tls = session.controlSocket.tls()) {
    // The client's other control connections of this login may resume these sessions.
    session.services().tls.sessionOwners().bind(tls->ownTokens(), session.userName,
                                                session.peerAddress);
  }
  return FtpReply(kReplyLoggedIn, "Access allowed.");
}

// A wrong password (or an unknown user): reported to the auto-ban, recorded, and answered
// only after a pause, so that one connection cannot try passwords at line speed. The
// pause holds no lock and blocks no other session. A connection whose failures reach
// the auto-ban's attempts, or whose address stands banned, is closed with 421.
FtpReply refusePassword(FtpSession& session) {
  session.loggedIn = false;
  ++session.failedPasswords;
  AccountList& accounts = session.services().accounts;
  SettingsStore& settings = session.services().settings;
  bool close = accounts.recordFailedLogin(session.peerAddress) != BanPlaced::kNone;
  if (!close && settings.GetBool(kSettingAutoBan) &&
      session.failedPasswords >= settings.GetInt(kSettingAutoBanAttempts)) {
    // Slow guesses age out of the span, but not out of this connection's count.
    close = accounts.banAddress(session.peerAddress) != BanPlaced::kNone;
  }
  session.services().transferLog.append(kRecordLoginFailed, session.userName);
  const std::int32_t delay = std::max<std::int32_t>(settings.GetInt(kSettingLoginDelay), 0);
  if (delay > 0) {
    session.pause(std::chrono::milliseconds(delay));
  }
  if (close) {
    session.sessionActive = false;
    return FtpReply(kReplyClosing, kTextClosedAfterFailures);
  }
  return FtpReply(kReplyNotLoggedIn, kTextPasswordWrong);
}

}  // namespace

void endLogin(FtpSession& session) {
  if (session.loginCounted) {
    session.services().accounts.releaseLogin(session.countedUserName, session.peerAddress);
    session.loginCounted = false;
    session.countedUserName.clear();
  }
  session.loggedIn = false;
  session.userName.clear();
  session.account.reset();
  session.currentDirectory.clear();
  session.renameFrom.clear();
  session.restartOffset = 0;
  session.idleTimeoutSeconds = kLoginIdleTimeoutSeconds;
}

std::optional<FtpReply> handleUser(FtpSession& session, const std::string& argument) {
  const int answer = session.services().accounts.checkLogin(argument, nullptr, session.peerAddress);
  switch (answer) {
    case kLoginAdmitted: {
      session.userName = argument;
      FtpReply reply = completeLogin(session);
      session.services().transferLog.append(kRecordLogin, session.userName);
      return reply;
    }
    case kLoginAccountLimit:
    case kLoginIpLimit:
      session.loggedIn = false;
      session.services().transferLog.append(kRecordLoginFailed, argument);
      return FtpReply(kReplyNotLoggedIn,
                      answer == kLoginAccountLimit ? kTextAccountLimit : kTextIpLimit);
    default:
      session.userName = argument;
      session.loggedIn = false;
      return FtpReply(kReplyNeedPassword, "Password required.");
  }
}

std::optional<FtpReply> handlePass(FtpSession& session, const std::string& argument) {
  if (session.lastCommandMarker != kAfterUser) {  // the previous command
    session.loggedIn = false;
    session.services().transferLog.append(kRecordLoginFailed, session.userName);
    return FtpReply(kReplyBadSequence, "Log in with USER first.");
  }
  if (session.loggedIn) {
    return FtpReply(kReplySuperfluous, "Already logged in.");
  }
  AccountList& accounts = session.services().accounts;
  FtpReply reply;
  switch (accounts.checkLogin(session.userName, &argument, session.peerAddress)) {
    case kLoginAdmitted:
      reply = completeLogin(session);
      break;
    case kLoginAccountLimit:
      session.loggedIn = false;
      reply = FtpReply(kReplyNotLoggedIn, kTextAccountLimit);
      break;
    case kLoginIpLimit:
      session.loggedIn = false;
      reply = FtpReply(kReplyNotLoggedIn, kTextIpLimit);
      break;
    default:
      return refusePassword(session);
  }
  session.services().transferLog.append(session.loggedIn ? kRecordLogin : kRecordLoginFailed,
                                        session.userName);
  return reply;
}

}  // namespace vemo
