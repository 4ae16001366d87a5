// FtpSession: admission, greeting, command loop and end of one client's session.
#include "ftp/ftp_session.h"

#include <algorithm>
#include <utility>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/dispatcher.h"
#include "ftp/session_registry.h"
#include "logs/server_log.h"
#include "platform/clock.h"

namespace vemo {
namespace {

// The loop wakes at least this often even without input.
constexpr std::uint64_t kMaxWaitMilliseconds = 5000;

constexpr char kServerBanner[] = "Vemo FTP Server 2.0.2";
constexpr char kFeatures[] = "Features p a .";

}  // namespace

FtpSession::FtpSession(int socketHandle, std::uint32_t id, SessionRegistry& registry)
    : SessionState(socketHandle, id),
      registry_(registry),
      services_(registry.services()),
      dataConnection_(std::make_unique<DataConnection>(registry, id)) {
  SetStackSize(kStackBytes);
}

FtpSession::~FtpSession() {
  Stop();
}

void FtpSession::publishIdentity() {
  std::lock_guard guard(identityLock_);
  identity_.userName = userName;
  identity_.loggedIn = loggedIn;
  identity_.currentDirectory = currentDirectory;
}

SessionIdentity FtpSession::identity() const {
  std::lock_guard guard(identityLock_);
  return identity_;
}

void FtpSession::sendRaw(const std::string& bytes) {
  std::lock_guard guard(sendLock_);
  controlSocket.sendBytes(bytes);
}

void FtpSession::sendReply(const FtpReply& reply, const std::string& commandText) {
  const SessionIdentity who = identity();
  {
    std::lock_guard guard(sendLock_);
    controlSocket.sendBytes(formatReply(reply));  // a failed send is not reported
  }
  if (reply.code == kReplyOpeningData || reply.code == kReplyConnectionOpen) {
    dataConnection_->replySent();  // the data thread may move data from now on
  }
  std::string text = takeHeldLog();
  text +=
      accessLine(peerAddress, who.loggedIn, who.userName, commandText, reply.code, reply.byteCount);
  services_.log.append(text);
}

void FtpSession::holdForLog(std::string text) {
  std::lock_guard guard(heldLogLock_);
  if (heldLog_.empty()) {
    heldLog_ = std::move(text);
  } else {
    heldLog_ += text;
  }
}

std::string FtpSession::takeHeldLog() {
  std::lock_guard guard(heldLogLock_);
  return std::exchange(heldLog_, {});
}

void FtpSession::writeHeldLog() {
  const std::string text = takeHeldLog();
  if (!text.empty()) {
    services_.log.append(text);
  }
}

void FtpSession::WakeForStop() {
  // Wakes the loop's receive (and a blocked send); the loop then sees IsRunning() false.
  controlSocket.shutdownBoth();
}

void FtpSession::OnStop() {
  // Before the session is marked: once marked it may be purged, and no data thread
  // may still be using it then.
  dataConnection_->reset();
  registry_.markForRemoval(sessionId);
}

void FtpSession::Run() {
  sessionActive = !controlSocket.isClosed();
  if (sessionActive && admit()) {
    commandLoop();
  }
  closeSession();
}

bool FtpSession::admit() {
  peerAddress = registry_.peerAddressOf(sessionId);
  const std::int32_t maxUsers = services_.settings.GetInt(kSettingMaxUsers);
  if (maxUsers > 0 && registry_.liveSessionCount() > static_cast<std::size_t>(maxUsers)) {
    sendReply(FtpReply(kReplyGoodbye,
                       "Too many users connected to the server at the moment! Try again later."),
              "Too many users");
    return false;
  }
  if (!services_.accounts.admitConnection(peerAddress)) {
    FtpReply refusal(kReplyGoodbye,
                     "You have attempted to log in too many times in a short span of time!");
    const std::int32_t duration = services_.settings.GetInt(kSettingDuration);
    if (duration > 0) {
      refusal.addLine("A temporary ban for " + std::to_string(duration) +
                      " minutes has been placed on this IP.");
      sendReply(refusal, "Temporarily banned");
    } else {
      refusal.addLine("A permanent ban has been placed on this IP.");
      sendReply(refusal, "Banned");
    }
    return false;
  }
  FtpReply greeting(kReplyGreeting, kServerBanner);
  const std::string text = services_.settings.GetString(kSettingGreeting);
  if (!text.empty()) {
    greeting.addLine(" ");
    for (std::string& line : settingTextLines(text)) {
      greeting.addLine(std::move(line));
    }
    greeting.addLine(" ");
  }
  greeting.addLine(kFeatures);
  sendReply(greeting, "Connection established");
  return true;
}

void FtpSession::commandLoop() {
  std::uint64_t lastActivity = monotonicMilliseconds();
  std::string line;
  while (sessionActive && IsRunning() && !controlSocket.isClosed()) {
    // Lines that arrived together with an earlier one are served before waiting again.
    if (controlSocket.takeBufferedLine(line)) {
      dispatch(*this, line);
      lastActivity = monotonicMilliseconds();
      continue;
    }
    // A time-out of 0 s (or less) still gives the client one full wake interval: judged
    // at once, the session would be dropped between a reply and the client's next
    // command whenever the clock ticked in between.
    const std::uint64_t idleLimit = idleTimeoutSeconds > 0
                                        ? static_cast<std::uint64_t>(idleTimeoutSeconds) * 1000
                                        : kMaxWaitMilliseconds;
    const std::uint64_t deadline = lastActivity + idleLimit;
    const std::uint64_t now = monotonicMilliseconds();
    if (now > deadline) {
      if (dataConnection_->transferRunning()) {
        lastActivity = now;  // a running transfer keeps the session alive (an armed
                             // channel that nobody uses does not)
        continue;
      }
      sessionActive = false;  // dropped silently
      break;
    }
    // The receive itself waits (one system call per command instead of poll + recv).
    const int wait = static_cast<int>(std::min(deadline - now + 1, kMaxWaitMilliseconds));
    if (!controlSocket.limitReceiveWait(wait) && !controlSocket.waitReadable(wait)) {
      continue;
    }
    switch (controlSocket.readLine(line)) {
      case StreamSocket::LineRead::kLine:
        dispatch(*this, line);
        lastActivity = monotonicMilliseconds();
        break;
      case StreamSocket::LineRead::kTooLong:
        sendReply(FtpReply(kReplyUnknownCommand, "Command line too long."),
                  "Command line too long");
        sessionActive = false;
        break;
      case StreamSocket::LineRead::kPartial:
      case StreamSocket::LineRead::kTimedOut:
      case StreamSocket::LineRead::kClosed:
        break;
    }
  }
}

void FtpSession::closeSession() {
  // The client learns at once that the session is over; the descriptor itself goes
  // when the registry purges the session.
  controlSocket.shutdownBoth();
  if (loginCounted) {
    services_.accounts.releaseLogin(countedUserName, peerAddress);
    loginCounted = false;
  }
}

}  // namespace vemo
