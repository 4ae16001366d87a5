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
#include "hooks/event_hooks.h"
#include "logs/escaped_text.h"
#include "logs/journal.h"
#include "logs/server_counters.h"
#include "logs/server_log.h"
#include "logs/transfer_log.h"
#include "store/store.h"

namespace vemo {
namespace {

// A login or a failed login for the statistics.
void recordEvent(FtpSession& session, std::uint32_t type, const std::string& userName) {
  session.services().store.record(storeRecordNow(type, userName), {});
}

// A login, failed login or ban for the event hooks (posting never waits).
void postEvent(FtpSession& session, const SessionState& state, HookEventKind kind,
               const std::string& userName, int code, const char* reason) {
  HookEvent event;
  event.kind = kind;
  event.session = state.sessionId;
  event.user = userName;
  event.address = state.peerAddress;
  event.ok = kind == HookEventKind::kLogin || kind == HookEventKind::kBan;
  event.code = code;
  event.reason = reason;
  session.services().hooks.post(std::move(event));
}

// Records an admitted login: the session is logged in as `name`, at the root, in ASCII,
// with the account's idle time-out. A login this session had counted before is released
// first, so each session holds at most one count.
FtpReply completeLogin(FtpSession& session, SessionState& state) {
  AccountList& accounts = session.services().accounts;
  if (state.loginCounted) {
    accounts.releaseLogin(state.countedUserName, state.peerAddress);
  }
  state.loginCounted = true;
  state.countedUserName = state.userName;
  state.binaryType = false;
  state.loggedIn = true;
  state.currentDirectory = "/";
  state.account = accounts.findAccount(state.userName);
  if (state.account) {
    state.idleTimeoutSeconds = state.account->timeoutSeconds;
  }
  if (TlsStream* tls = state.controlSocket.tls()) {
    // The client's other control connections of this login may resume these sessions.
    session.services().tls.sessionOwners().bind(tls->ownTokens(), state.userName,
                                                state.peerAddress);
  }
  session.services().log.event(loginEvent(state.userName, state.peerAddress));
  postEvent(session, state, HookEventKind::kLogin, state.userName, kReplyLoggedIn, "");
  return FtpReply(kReplyLoggedIn, "Access allowed.");
}

// A wrong password (or an unknown user): reported to the auto-ban, recorded, and answered
// only after a pause, so that one connection cannot try passwords at line speed. The
// pause holds no lock and blocks no other session. A connection whose failures reach
// the auto-ban's attempts, or whose address stands banned, is closed with 421.
FtpReply refusePassword(FtpSession& session, SessionState& state, int answer) {
  state.loggedIn = false;
  ++state.failedPasswords;
  AccountList& accounts = session.services().accounts;
  SettingsStore& settings = session.services().settings;
  bool close = accounts.recordFailedLogin(state.peerAddress) != BanPlaced::kNone;
  if (!close && settings.GetBool(kSettingAutoBan) &&
      state.failedPasswords >= settings.GetInt(kSettingAutoBanAttempts)) {
    // Slow guesses age out of the span, but not out of this connection's count.
    close = accounts.banAddress(state.peerAddress) != BanPlaced::kNone;
  }
  recordEvent(session, kRecordLoginFailed, state.userName);
  session.services().log.event(failedLoginEvent(state.userName, state.peerAddress));
  const bool outsideRules = answer == kLoginAddressRefused;
  if (outsideRules) {  // the client hears of a wrong password; the administrator of why
    session.services().log.append(
        "# Login of " + escapedText(state.userName) + " from " + state.peerAddress +
        " refused: the address is outside the account's rules " + logTimestamp() + "\r\n");
  }
  postEvent(session, state, HookEventKind::kLoginFailed, state.userName,
            close ? kReplyClosing : kReplyNotLoggedIn,
            outsideRules ? "address not allowed" : "wrong password");
  if (close) {  // a ban was placed just now
    session.services().counters.autoBan();
    session.services().log.event(autoBanEvent(state.userName, state.peerAddress));
    postEvent(session, state, HookEventKind::kBan, state.userName, 0, "auto-ban");
  }
  const std::int32_t delay = std::max<std::int32_t>(settings.GetInt(kSettingLoginDelay), 0);
  if (delay > 0) {
    session.pause(std::chrono::milliseconds(delay));
  }
  if (close) {
    state.sessionActive = false;
    return FtpReply(kReplyClosing, kTextClosedAfterFailures);
  }
  return FtpReply(kReplyNotLoggedIn, kTextPasswordWrong);
}

// A login this node admitted, weighed against the sessions of the whole cluster when
// several servers share the store: the account's limits hold across every node. The
// node's own count is given back when the cluster refuses.
int clusterLogin(FtpSession& session, SessionState& state, const std::string& name, int answer) {
  if (answer != kLoginAdmitted) {
    return answer;
  }
  AccountList& accounts = session.services().accounts;
  const std::shared_ptr<Account> account = accounts.findAccount(name);
  const ClusterAnswer cluster = session.services().store.claimLogin(
      state.sessionId, name, state.peerAddress, account ? account->maxLogins : 0,
      account ? account->maxLoginsPerIp : 0);
  if (cluster != ClusterAnswer::kAccountLimit && cluster != ClusterAnswer::kIpLimit) {
    return kLoginAdmitted;
  }
  accounts.releaseLogin(name, state.peerAddress);
  return cluster == ClusterAnswer::kAccountLimit ? kLoginAccountLimit : kLoginIpLimit;
}

}  // namespace

void endLogin(FtpSession& session, SessionState& state) {
  if (state.loginCounted) {
    session.services().accounts.releaseLogin(state.countedUserName, state.peerAddress);
    state.loginCounted = false;
    state.countedUserName.clear();
    session.services().store.releaseLogin(state.sessionId);
  }
  state.loggedIn = false;
  state.userName.clear();
  state.account.reset();
  state.currentDirectory.clear();
  state.renameFrom.clear();
  state.restartOffset = 0;
  state.idleTimeoutSeconds = kLoginIdleTimeoutSeconds;
}

std::optional<FtpReply> handleUser(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const int answer =
      clusterLogin(session, state, argument,
                   session.services().accounts.checkLogin(argument, nullptr, state.peerAddress));
  switch (answer) {
    case kLoginAdmitted: {
      state.userName = argument;
      FtpReply reply = completeLogin(session, state);
      recordEvent(session, kRecordLogin, state.userName);
      return reply;
    }
    case kLoginAccountLimit:
    case kLoginIpLimit:
      state.loggedIn = false;
      recordEvent(session, kRecordLoginFailed, argument);
      postEvent(session, state, HookEventKind::kLoginFailed, argument, kReplyNotLoggedIn,
                answer == kLoginAccountLimit ? "account limit" : "address limit");
      return FtpReply(kReplyNotLoggedIn,
                      answer == kLoginAccountLimit ? kTextAccountLimit : kTextIpLimit);
    default:
      state.userName = argument;
      state.loggedIn = false;
      return FtpReply(kReplyNeedPassword, "Password required.");
  }
}

std::optional<FtpReply> handlePass(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  if (state.lastCommandMarker != CommandMarker::kAfterUser) {  // the previous command
    state.loggedIn = false;
    recordEvent(session, kRecordLoginFailed, state.userName);
    return FtpReply(kReplyBadSequence, "Log in with USER first.");
  }
  if (state.loggedIn) {
    return FtpReply(kReplySuperfluous, "Already logged in.");
  }
  AccountList& accounts = session.services().accounts;
  FtpReply reply;
  const int answer =
      clusterLogin(session, state, state.userName,
                   accounts.checkLogin(state.userName, &argument, state.peerAddress));
  switch (answer) {
    case kLoginAdmitted:
      reply = completeLogin(session, state);
      break;
    case kLoginAccountLimit:
      state.loggedIn = false;
      reply = FtpReply(kReplyNotLoggedIn, kTextAccountLimit);
      postEvent(session, state, HookEventKind::kLoginFailed, state.userName, reply.code,
                "account limit");
      break;
    case kLoginIpLimit:
      state.loggedIn = false;
      reply = FtpReply(kReplyNotLoggedIn, kTextIpLimit);
      postEvent(session, state, HookEventKind::kLoginFailed, state.userName, reply.code,
                "address limit");
      break;
    default:
      return refusePassword(session, state, answer);
  }
  recordEvent(session, state.loggedIn ? kRecordLogin : kRecordLoginFailed, state.userName);
  return reply;
}

}  // namespace vemo
