// FtpSession: admission, greeting, command loop and end of one client's session.
#include "ftp/ftp_session.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/balancer_gate.h"
#include "ftp/data_connection.h"
#include "ftp/dispatcher.h"
#include "ftp/reply_texts.h"
#include "ftp/session_registry.h"
#include "ftp/tls_service.h"
#include "ftp/transfer_watch.h"
#include "logs/server_counters.h"
#include "logs/server_log.h"
#include "platform/clock.h"
#include "platform/version.h"
#include "store/store.h"

namespace vemo {
namespace {

// The loop wakes at least this often even without input.
constexpr std::uint64_t kMaxWaitMilliseconds = 5000;

constexpr char kServerBanner[] = "Vemo FTP Server " VEMO_VERSION;
constexpr char kFeatures[] = "Features p a .";

}  // namespace

FtpSession::FtpSession(Socket socket, std::uint32_t id, SessionRegistry& registry, bool implicitTls,
                       bool viaBalancer)
    : id_(id),
      registry_(registry),
      services_(registry.services()),
      state_(std::move(socket), id),
      dataConnection_(std::make_unique<DataConnection>(registry, id)),
      implicitTls_(implicitTls),
      viaBalancer_(viaBalancer) {}

void FtpSession::publishIdentity() {
  std::lock_guard guard(identityLock_);
  identity_.userName = state_.userName;
  identity_.loggedIn = state_.loggedIn;
  identity_.currentDirectory = state_.currentDirectory;
}

SessionIdentity FtpSession::identity() const {
  std::lock_guard guard(identityLock_);
  return identity_;
}

bool FtpSession::secureControlConnection() {
  std::shared_ptr<const TlsContext> context = services_.tls.context();
  std::string failure = "TLS is not available";
  // The token is pending before the client can hold a ticket that carries it: a sibling
  // connection of the client may resume that ticket before this one has logged in.
  const std::string token = TlsStream::newSessionToken();
  TlsSessionOwners& owners = services_.tls.sessionOwners();
  if (context) {
    owners.open(token, state_.peerAddress);
    std::lock_guard guard(sendLock_);
    const net::Status secured = state_.controlSocket.startTls(
        *context, TlsStream::Role::kControl, kTlsHandshakeTimeoutMs,
        [this] { return thread_.IsRunning(); }, TlsTickets{token, 0});
    failure = secured.message();  // empty when it succeeded
  }
  if (failure.empty()) {
    tlsContext_ = std::move(context);
    services_.counters.tlsHandshake(ServerCounters::Connection::kControl,
                                    state_.controlSocket.tls()->version());
    return true;
  }
  services_.counters.tlsFailure(ServerCounters::Connection::kControl);
  owners.close(token);
  services_.log.append("# TLS handshake with " + state_.peerAddress + " failed: " + failure + " " +
                       logTimestamp() + "\r\n");
  return false;
}

void FtpSession::sendRaw(const std::string& bytes) {
  std::lock_guard guard(sendLock_);
  sendOrEnd(bytes);
}

void FtpSession::sendOrEnd(const std::string& bytes) {
  // A send fails when the client has gone, or when it has not read for the idle time-out
  // (the socket's send time limit): either way the session is over. The shutdown wakes
  // the command loop, also when a data thread's final reply is what failed.
  if (!state_.controlSocket.sendBytes(bytes).ok()) {
    state_.controlSocket.shutdownBoth();
  }
}

int FtpSession::dataStallTimeoutMs() const {
  return state_.idleTimeoutSeconds > 0
             ? static_cast<int>(std::min<std::int64_t>(
                   std::int64_t{state_.idleTimeoutSeconds} * 1000, std::numeric_limits<int>::max()))
             : kDefaultStallTimeoutMs;
}

FtpReply FtpSession::startDataJob(DataJob job) {
  job.stallTimeoutMs = dataStallTimeoutMs();
  return dataConnection_->startJob(std::move(job));
}

void FtpSession::sendReply(const FtpReply& reply, const std::string& commandText) {
  const SessionIdentity who = identity();
  {
    std::lock_guard guard(sendLock_);
    sendOrEnd(formatReply(reply));
  }
  services_.counters.reply(reply.code);
  if (reply.code == kReplyTransferAborted) {
    services_.counters.transferAborted();
  }
  if (reply.code == kReplyOpeningData || reply.code == kReplyConnectionOpen) {
    dataConnection_->replySent();  // the data thread may move data from now on
  }
  lastReplyAt_.store(monotonicMilliseconds(), std::memory_order_release);
  std::string text = takeHeldLog();
  text += accessLine(state_.peerAddress, who.loggedIn, who.userName, commandText, reply.code,
                     reply.byteCount);
  services_.log.append(text);
}

void FtpSession::offerSessionTicket() {
  std::lock_guard guard(sendLock_);
  if (TlsStream* tls = state_.controlSocket.tls()) {
    tls->offerSessionTicket();
  }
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

bool FtpSession::pause(std::chrono::milliseconds duration) {
  std::unique_lock hold(pauseLock_);
  return !pauseWake_.wait_for(hold, duration, [this] { return stopping_; });
}

void FtpSession::wakeForStop() {
  {
    std::lock_guard hold(pauseLock_);
    stopping_ = true;
  }
  pauseWake_.notify_all();
  // Wakes the loop's receive (and a blocked send); the loop then sees IsRunning() false.
  state_.controlSocket.shutdownBoth();
}

void FtpSession::OnStop() {
  // Before the session is marked: once marked it may be purged, and no data thread
  // may still be using it then.
  dataConnection_->reset();
  registry_.markForRemoval(state_.sessionId);
}

void FtpSession::Run() {
  // Until the command loop sets the session's own limit: a client that does not even
  // read its greeting cannot hold the thread.
  state_.controlSocket.limitSendWait(kLoginIdleTimeoutSeconds * 1000);
  state_.sessionActive = !state_.controlSocket.isClosed();
  if (state_.sessionActive && viaBalancer_ && !admitFromBalancer()) {
    state_.sessionActive = false;
  }
  state_.peerAddress = registry_.peerAddressOf(state_.sessionId);
  if (state_.sessionActive && implicitTls_ && !secureControlConnection()) {
    state_.sessionActive = false;  // nothing can be said to a client whose TLS failed
  }
  if (state_.sessionActive && admit()) {
    commandLoop();
  }
  closeSession();
}

bool FtpSession::admitFromBalancer() {
  const std::string balancer = state_.controlSocket.remoteAddress();
  const BalancerGate gate(services_);
  const BalancerGate::Arrival arrival = gate.takeHeader(state_.controlSocket.socket(), balancer,
                                                        implicitTls_ ? "Implicit TLS" : "Control");
  if (arrival.local) {
    // The balancer's health check: a plain one sees the greeting it may expect, and
    // neither the log nor the statistics see a session. Under implicit TLS the
    // connection itself is the answer.
    if (!implicitTls_) {
      sendRaw(formatReply(FtpReply(kReplyGreeting, kServerBanner)));
    }
    return false;
  }
  return arrival.ok && registry_.admitBalancedClient(state_.sessionId, arrival.client);
}

bool FtpSession::admit() {
  const std::int32_t maxUsers = services_.settings.GetInt(kSettingMaxUsers);
  // On a store several servers share, the cluster's count decides as well (the node's
  // own is part of it).
  clusterEntered_ = true;
  if ((maxUsers > 0 && registry_.liveSessionCount() > static_cast<std::size_t>(maxUsers)) ||
      services_.store.enterSession(id_, state_.peerAddress, maxUsers) ==
          ClusterAnswer::kTooManyUsers) {
    sendReply(FtpReply(kReplyGoodbye,
                       "Too many users connected to the server at the moment! Try again later."),
              "Too many users");
    return false;
  }
  if (!services_.accounts.admitConnection(state_.peerAddress)) {
    FtpReply refusal(kReplyGoodbye,
                     "You have attempted to log in too many times in a short span of time!");
    const std::int32_t duration = services_.settings.GetInt(kSettingAutoBanDuration);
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

std::uint64_t FtpSession::loginDeadline(std::uint64_t connectedAt) {
  if (state_.loginCounted) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const std::int32_t seconds = services_.settings.GetInt(kSettingLoginTimeout);
  return seconds > 0 ? connectedAt + static_cast<std::uint64_t>(seconds) * 1000
                     : std::numeric_limits<std::uint64_t>::max();
}

void FtpSession::endBeforeLogin(const char* why) {
  sendReply(FtpReply(kReplyClosing, why), why);
  state_.sessionActive = false;
}

void FtpSession::serveLine(const std::string& line, std::int32_t& linesBeforeLogin) {
  // A client that never logs in gets so many lines (empty ones too), then it is ended:
  // it may not hold a thread, and fill the log, for ever.
  if (!state_.loginCounted) {
    const std::int32_t limit = services_.settings.GetInt(kSettingLoginCommands);
    if (limit > 0 && ++linesBeforeLogin > limit) {
      endBeforeLogin(kTextTooManyCommands);
      return;
    }
  }
  dispatch(*this, state_, line);
}

void FtpSession::commandLoop() {
  const std::uint64_t connectedAt = monotonicMilliseconds();
  std::uint64_t lastActivity = connectedAt;
  std::int32_t linesBeforeLogin = 0;
  std::string line;
  while (state_.sessionActive && thread_.IsRunning() && !state_.controlSocket.isClosed()) {
    dataConnection_->watchTransfer();
    // A time-out of 0 s (or less) still gives the client one full wake interval: judged
    // at once, the session would be dropped between a reply and the client's next
    // command whenever the clock ticked in between.
    const std::uint64_t idleLimit =
        state_.idleTimeoutSeconds > 0 ? static_cast<std::uint64_t>(state_.idleTimeoutSeconds) * 1000
                                      : kMaxWaitMilliseconds;
    // A reply that the client does not take within the idle time-out ends the session.
    state_.controlSocket.limitSendWait(
        static_cast<int>(std::min<std::uint64_t>(idleLimit, std::numeric_limits<int>::max())));
    // Lines that arrived together with an earlier one are served before waiting again.
    if (state_.controlSocket.takeBufferedLine(line)) {
      serveLine(line, linesBeforeLogin);
      lastActivity = monotonicMilliseconds();
      continue;
    }
    // The end of a transfer counts as activity: the idle time starts when its final
    // reply went out (from the data thread), not at the last look while it still ran.
    const std::uint64_t deadline =
        std::max(lastActivity, lastReplyAt_.load(std::memory_order_acquire)) + idleLimit;
    const std::uint64_t loginBy = loginDeadline(connectedAt);
    const std::uint64_t now = monotonicMilliseconds();
    if (now > loginBy) {
      endBeforeLogin(kTextLoginTimedOut);  // however busy the client keeps it
      break;
    }
    if (now > deadline) {
      if (dataConnection_->transferRunning()) {
        lastActivity = now;  // a running transfer keeps the session alive (an armed
                             // channel that nobody uses does not)
        continue;
      }
      state_.sessionActive = false;  // dropped silently
      break;
    }
    // The receive itself waits (one system call per command instead of poll + recv).
    // While a transfer runs, the session wakes every second to watch it.
    const std::uint64_t wake =
        dataConnection_->transferRunning() ? TransferWatch::kSampleEveryMs : kMaxWaitMilliseconds;
    const int wait = static_cast<int>(std::min({deadline - now + 1, loginBy - now + 1, wake}));
    if (!state_.controlSocket.limitReceiveWait(wait).ok() &&
        !state_.controlSocket.waitReadable(wait).ok()) {
      continue;
    }
    switch (state_.controlSocket.readLine(line)) {
      case StreamSocket::LineRead::kLine:
        serveLine(line, linesBeforeLogin);
        lastActivity = monotonicMilliseconds();
        break;
      case StreamSocket::LineRead::kTooLong:
        sendReply(FtpReply(kReplyUnknownCommand, "Command line too long."),
                  "Command line too long");
        state_.sessionActive = false;
        break;
      case StreamSocket::LineRead::kPartial:
      case StreamSocket::LineRead::kTimedOut:
      case StreamSocket::LineRead::kClosed:
        break;
    }
  }
}

void FtpSession::closeSession() {
  // The client learns at once that the session is over (under TLS by close_notify first,
  // unless a data thread is in the middle of a reply: waiting for it could take as long
  // as the client leaves its replies unread); the descriptor itself goes when the
  // registry purges the session.
  if (std::unique_lock guard(sendLock_, std::try_to_lock); guard.owns_lock()) {
    state_.controlSocket.closeNotify();
  }
  state_.controlSocket.shutdownBoth();
  if (TlsStream* tls = state_.controlSocket.tls()) {
    services_.tls.sessionOwners().close(tls->sessionToken());
  }
  if (state_.loginCounted) {
    services_.accounts.releaseLogin(state_.countedUserName, state_.peerAddress);
    state_.loginCounted = false;
  }
  if (clusterEntered_) {
    services_.store.leaveSession(id_);
    clusterEntered_ = false;
  }
}

}  // namespace vemo
