// DataConnection: arming, the run of one job, cancellation and the final reply.
#include "ftp/data_connection.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/balancer_gate.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"
#include "ftp/tls_service.h"
#include "ftp/transfer_loops.h"
#include "hooks/event_hooks.h"
#include "logs/server_counters.h"
#include "logs/server_log.h"
#include "net/data_socket.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "platform/clock.h"

namespace vemo {
namespace {

// reset() gives a running transfer this long to stop by itself.
constexpr std::uint64_t kStopGraceMs = 100;
// An accept round that fails at once (never in normal operation) waits this long.
constexpr std::uint64_t kAcceptRetryMs = 100;
// TLS 1.3 session tickets a data connection hands out (see secureDataConnection).
constexpr int kDownloadTickets = 1;
constexpr int kUploadTickets = 0;
// A data connection that resumed the session of a sibling control connection still in
// its login waits this long for that login.
constexpr int kSiblingLoginWaitMs = 5000;

}  // namespace

DataConnection::DataConnection(SessionRegistry& registry, std::uint32_t sessionId)
    : registry_(registry), sessionId_(sessionId) {}

DataConnection::~DataConnection() {
  reset();
}

void DataConnection::reset() {
  if (thread_.IsRunning()) {
    transferring_.store(false, std::memory_order_release);
    if (jobStarted_.load(std::memory_order_acquire)) {
      // A job in progress ends after its current block and sends its own final reply.
      thread_.waitForRunEnd(std::chrono::milliseconds(kStopGraceMs));
    }
  }
  thread_.Stop();  // wakes a run that is still going, and joins the thread in every case
  {
    std::lock_guard guard(stateLock_);
    closeSockets();
    armed_ = false;
    job_.reset();
  }
  jobReady_.Reset();
  replySent_.Reset();
  openingSent_.store(false, std::memory_order_relaxed);
  jobStarted_.store(false, std::memory_order_relaxed);
  acceptBy_.store(0, std::memory_order_relaxed);
  rates_.downRate.store(0, std::memory_order_relaxed);
  rates_.upRate.store(0, std::memory_order_relaxed);
  tooSlow_.store(false, std::memory_order_relaxed);
  watchTransfer();  // nothing moves now: the speeds go to 0
}

void DataConnection::openActive(const SocketAddress& client) {
  reset();
  if (client.empty()) {
    return;
  }
  activeMode_ = true;
  clientAddress_ = client;
  {
    std::lock_guard guard(stateLock_);
    armed_ = true;
  }
  // Set before the thread starts, so a stop that comes first is never overwritten.
  transferring_.store(true, std::memory_order_release);
  if (!thread_.Start()) {
    std::lock_guard guard(stateLock_);
    armed_ = false;
  }
}

bool DataConnection::openPassive(const SocketAddress& local, const std::string& allowedPeer) {
  reset();
  activeMode_ = false;
  allowedPeer_ = allowedPeer;
  {
    // Listening before PASV is answered: a client that connects at once finds the port.
    std::lock_guard guard(stateLock_);
    if (!listenSocket_.listenOn(local).ok() || listenSocket_.boundPort() != local.port()) {
      listenSocket_.close();
      return false;
    }
    armed_ = true;
  }
  transferring_.store(true, std::memory_order_release);
  if (!thread_.Start()) {
    std::lock_guard guard(stateLock_);
    listenSocket_.close();
    armed_ = false;
    return false;
  }
  return true;
}

FtpReply DataConnection::openingReply() {
  std::lock_guard guard(stateLock_);
  if (!armed_ || !thread_.IsRunning()) {
    return FtpReply(kReplyNoDataConnection, kTextNoDataConnection);
  }
  if (!activeMode_ && !dataSocket_.isClosed()) {
    return FtpReply(kReplyConnectionOpen, "Connection already open.");
  }
  return FtpReply(kReplyOpeningData, "Opening data connection.");
}

FtpReply DataConnection::startJob(DataJob job) {
  SettingsStore& settings = registry_.services().settings;
  if (!protection_ && settings.GetBool(kSettingTlsForData)) {
    return FtpReply(kReplyProtectionRequired, kTextProtectionRequired);
  }
  FtpReply reply = openingReply();
  if (reply.code == kReplyNoDataConnection) {
    return reply;
  }
  // Read once per job, so a change applies to the next transfer.
  floorRate_ = settings.GetInt(kSettingMinTransferRate);
  floorWindowMs_ = static_cast<std::uint64_t>(
                       std::clamp(settings.GetInt(kSettingMinTransferRateSeconds), 1, 3600)) *
                   1000;
  job.protection = protection_;
  if (job.protection) {
    job.protection->requireResume = !settings.GetBool(kSettingTlsDataFreshSessions);
  }
  {
    std::lock_guard guard(stateLock_);
    transferFileName_ = job.fileName;
    // A 150 promises a transfer: a client that never opens the data connection gets its
    // 425 after the time a transfer may stand still, instead of holding the session.
    acceptBy_.store(
        monotonicMilliseconds() + static_cast<std::uint64_t>(std::max(job.stallTimeoutMs, 0)),
        std::memory_order_release);
    job_ = std::move(job);
    armed_ = false;  // one job per run: the next data command needs a new PORT or PASV
  }
  jobReady_.Release();
  return reply;
}

std::string DataConnection::transferFileName() {
  std::lock_guard guard(stateLock_);
  return transferFileName_;
}

void DataConnection::replySent() {
  openingSent_.store(true, std::memory_order_release);
  replySent_.Release();
}

void DataConnection::wakeForStop() {
  transferring_.store(false, std::memory_order_release);
  {
    std::lock_guard guard(stateLock_);
    dataSocket_.shutdownBoth();
    listenSocket_.shutdown();
  }
  jobReady_.Release();
  replySent_.Release();
}

void DataConnection::closeSockets() {
  dataSocket_.attach(Socket());
  listenSocket_.close();
}

bool DataConnection::acceptClient() {
  while (thread_.IsRunning()) {
    const std::uint64_t started = monotonicMilliseconds();
    const std::uint64_t acceptBy = acceptBy_.load(std::memory_order_acquire);
    if (acceptBy != 0 && started >= acceptBy) {
      return false;
    }
    net::Result<Socket> accepted = listenSocket_.acceptWithin(1);
    if (!accepted.ok()) {
      if (thread_.IsRunning() && monotonicMilliseconds() - started < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
      }
      continue;
    }
    // Only the client of this session may take the channel; anyone else is hung up
    // on and the wait goes on.
    Socket& client = *accepted;
    const net::Result<SocketAddress> peer = client.peerAddress();
    const BalancerGate gate(registry_.services());
    if (gate.on()) {
      if (acceptFromBalancer(gate, std::move(client), peer.ok() ? peer->text() : "")) {
        return thread_.IsRunning();
      }
      continue;
    }
    if (!peer.ok() || peer->text() != allowedPeer_) {
      client.shutdownBoth();
      continue;
    }
    enlargeDataBuffers(client);
    std::lock_guard guard(stateLock_);
    dataSocket_.attach(std::move(client));
    return thread_.IsRunning();
  }
  return false;
}

bool DataConnection::acceptFromBalancer(const BalancerGate& gate, Socket client,
                                        const std::string& balancer) {
  if (!gate.admits(balancer)) {
    gate.logStranger(balancer, "Data");
    client.shutdownBoth();
    return false;
  }
  {
    // Held as the data socket while the header is read, so a stop wakes the read.
    std::lock_guard guard(stateLock_);
    dataSocket_.attach(std::move(client));
  }
  const BalancerGate::Arrival arrival = gate.takeHeader(dataSocket_.socket(), balancer, "Data");
  // The session's own client only, as without a balancer; a health check is let go.
  if (arrival.ok && arrival.client == allowedPeer_) {
    enlargeDataBuffers(dataSocket_.socket());
    return true;
  }
  std::lock_guard guard(stateLock_);
  dataSocket_.attach(Socket());
  return false;
}

bool DataConnection::connectToClient() {
  net::Result<Socket> connected = connectWithin(clientAddress_, kConnectTimeoutMs, [this] {
    return thread_.IsRunning() && transferring_.load(std::memory_order_acquire);
  });
  if (!connected.ok()) {
    return false;
  }
  std::lock_guard guard(stateLock_);
  dataSocket_.attach(std::move(connected).value());
  return thread_.IsRunning();
}

void DataConnection::Run() {
  const bool accepted = activeMode_ || acceptClient();
  jobReady_.Wait();
  DataJob job;
  {
    std::lock_guard guard(stateLock_);
    if (!job_) {
      closeSockets();
      return;  // stopped before any job was given: nothing to answer
    }
    job = std::move(*job_);
    job_.reset();
  }
  jobStarted_.store(true, std::memory_order_release);
  // The opening reply goes out on the session thread right after the handler; no data
  // moves before it is on the wire.
  replySent_.Wait();
  if (!openingSent_.load(std::memory_order_acquire)) {
    std::lock_guard guard(stateLock_);
    closeSockets();
    return;
  }

  JobOutcome outcome;
  if (!accepted) {
    outcome = {kReplyNoDataConnection, kTextNoDataConnection, 0};
  } else if (!transferring_.load(std::memory_order_acquire)) {
    outcome = {kReplyTransferAborted, kTextTransferAborted, 0};
  } else if (activeMode_ && !connectToClient()) {
    outcome = {kReplyNoDataConnection, kTextNoDataConnection, 0};
  } else if (dataSocket_.isClosed()) {
    outcome = {kReplyTransferAborted, "TCP session failed.", 0};
  } else if (!job.protection || secureDataConnection(job, outcome)) {
    // Where the job starts from, so that the watch also sees a first burst that ends
    // before the session looks (a client's receive buffer takes megabytes at once).
    movingSinceMs_.store(monotonicMilliseconds(), std::memory_order_relaxed);
    movingFromBytes_.store(
        dataSocket_.socket().bytesMoved(job.kind == DataJobKind::kReceive).valueOr(0),
        std::memory_order_relaxed);
    movingSerial_.fetch_add(1, std::memory_order_relaxed);
    movingKind_.store(static_cast<int>(job.kind), std::memory_order_release);
    outcome = runJob(job);
    movingKind_.store(kNoJobMoving, std::memory_order_release);
    shownDownRate_.store(0, std::memory_order_relaxed);
    shownUpRate_.store(0, std::memory_order_relaxed);
    if (tooSlow_.exchange(false, std::memory_order_acq_rel)) {
      outcome = {kReplyTransferAborted, kTextTransferTooSlow, outcome.bytes};
    }
  }
  {
    std::lock_guard guard(stateLock_);
    closeSockets();
  }
  rates_.downRate.store(0, std::memory_order_relaxed);
  rates_.upRate.store(0, std::memory_order_relaxed);
  sendFinalReply(job, outcome);
}

bool DataConnection::secureDataConnection(const DataJob& job, JobOutcome& outcome) {
  const DataProtection& protection = *job.protection;
  // Tickets for the client's next data connection (TLS 1.3 clients resume a session only
  // once); an upload gets its ticket on the control connection instead (see
  // TlsStream::offerSessionTicket).
  TlsTickets tickets;
  tickets.token = protection.sessionToken;
  tickets.count = job.kind == DataJobKind::kReceive ? kUploadTickets : kDownloadTickets;
  const net::Status secured = dataSocket_.startTls(
      *protection.context, TlsStream::Role::kData, kConnectTimeoutMs,
      [this] { return thread_.IsRunning() && transferring_.load(std::memory_order_acquire); },
      tickets);
  ServerCounters& counters = registry_.services().counters;
  if (!secured.ok()) {
    if (transferring_.load(std::memory_order_acquire)) {
      counters.tlsFailure(ServerCounters::Connection::kData);  // not a transfer called off
    }
    outcome = transferring_.load(std::memory_order_acquire)
                  ? JobOutcome{kReplyNoDataConnection, kTextTlsDataFailed, 0}
                  : JobOutcome{kReplyTransferAborted, kTextTransferAborted, 0};
    return false;
  }
  if (protection.requireResume && !resumesOwnSession(job)) {
    outcome = {kReplyTlsDataRefused, kTextTlsNotResumed, 0};
    return false;
  }
  counters.tlsHandshake(ServerCounters::Connection::kData, dataSocket_.tls()->version());
  return true;
}

void DataConnection::watchTransfer() {
  const int kind = movingKind_.load(std::memory_order_acquire);
  if (kind == kNoJobMoving) {
    watch_.clear();
    shownDownRate_.store(0, std::memory_order_relaxed);
    shownUpRate_.store(0, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t serial = movingSerial_.load(std::memory_order_relaxed);
  if (serial != watchedSerial_) {
    watchedSerial_ = serial;
    watch_.begin(floorRate_, floorWindowMs_);
    watch_.sample(movingSinceMs_.load(std::memory_order_relaxed),
                  movingFromBytes_.load(std::memory_order_relaxed));
  }
  const std::uint64_t now = monotonicMilliseconds();
  if (!watch_.due(now)) {
    return;
  }
  const bool upload = kind == static_cast<int>(DataJobKind::kReceive);
  const net::Result<std::uint64_t> moved = [this, upload] {
    // The lock keeps the socket from being closed (and its number reused) meanwhile.
    std::lock_guard guard(stateLock_);
    return dataSocket_.socket().bytesMoved(upload);
  }();
  if (!moved.ok()) {
    return;
  }
  const TransferWatch::Reading reading = watch_.sample(now, *moved);
  // A listing is no download: the status shows only files moving.
  const bool file = kind != static_cast<int>(DataJobKind::kListing);
  shownDownRate_.store(file && !upload ? reading.rate : 0, std::memory_order_relaxed);
  shownUpRate_.store(file && upload ? reading.rate : 0, std::memory_order_relaxed);
  if (movingKind_.load(std::memory_order_acquire) == kNoJobMoving) {
    // The job ended while this was measured: it has no speed any more.
    shownDownRate_.store(0, std::memory_order_relaxed);
    shownUpRate_.store(0, std::memory_order_relaxed);
  }
  if (reading.tooSlow && transferring_.load(std::memory_order_acquire)) {
    // The loop notices the cleared flag after its current block; a block the peer does
    // not take ends with the shut-down socket.
    tooSlow_.store(true, std::memory_order_release);
    transferring_.store(false, std::memory_order_release);
    std::lock_guard guard(stateLock_);
    dataSocket_.shutdownBoth();
  }
}

bool DataConnection::resumesOwnSession(const DataJob& job) {
  const DataProtection& protection = *job.protection;
  const std::string& token = dataSocket_.tls()->resumedToken();
  if (token.empty()) {
    return false;  // a fresh session, or one this server never stamped
  }
  if (std::find(protection.ownTokens.begin(), protection.ownTokens.end(), token) !=
          protection.ownTokens.end() ||
      token == protection.sessionToken) {
    return true;
  }
  // A session of another control connection: only of the same login from the same
  // address (taking over a transfer still needs the session's secret).
  return registry_.services().tls.sessionOwners().owns(
      token, job.userName, protection.clientAddress, kSiblingLoginWaitMs,
      [this] { return thread_.IsRunning() && transferring_.load(std::memory_order_acquire); });
}

JobOutcome DataConnection::runJob(const DataJob& job) {
  // A peer that neither sends nor takes a byte for this long ends the transfer: each
  // blocked receive, send, sendfile or splice gives up with EAGAIN.
  // Under TLS the stream waits with poll() for as long as these say.
  dataSocket_.limitSendWait(job.stallTimeoutMs);
  dataSocket_.limitReceiveWait(job.stallTimeoutMs);
  TransferChannel channel{dataSocket_, transferring_, rates_, registry_, registry_.services()};
  switch (job.kind) {
    case DataJobKind::kSend:
      return sendFile(job, channel);
    case DataJobKind::kReceive:
      return receiveFile(job, channel);
    case DataJobKind::kListing:
      break;
  }
  return sendListing(job, channel);
}

void DataConnection::sendFinalReply(const DataJob& job, const JobOutcome& outcome) {
  const std::shared_ptr<FtpSession> session =
      registry_.sessionById(sessionId_.load(std::memory_order_relaxed));
  if (!session) {
    return;
  }
  if (job.protection) {
    session->offerSessionTicket();  // goes out with the final reply
  }
  FtpReply reply(outcome.code, outcome.text);
  reply.byteCount = outcome.bytes;
  if (job.kind != DataJobKind::kListing) {
    // Handed on before the reply goes out, so that the session's events keep the order
    // of its replies; posting never waits.
    HookEvent event;
    event.kind = job.kind == DataJobKind::kSend ? HookEventKind::kDownload : HookEventKind::kUpload;
    event.session = session->id();
    event.user = job.userName;
    event.address = session->peerAddress();
    event.path = job.localPath;
    event.virtualPath = job.virtualPath;
    event.size = outcome.bytes;
    event.ok = outcome.code == kReplyTransferOk;
    event.code = outcome.code;
    registry_.services().hooks.post(std::move(event));
  }
  std::string commandText = "Transfer completed";
  if (job.kind == DataJobKind::kSend) {
    commandText = "File " + job.fileName + " sent";
  } else if (job.kind == DataJobKind::kReceive) {
    commandText = "File " + job.fileName + " received";
  }
  session->sendReply(reply, commandText);
  registry_.postStatusEvent(
      reply.code >= 400 ? StatusEventKind::kReplyError : StatusEventKind::kReply,
      eventTimestamp() + " - " + session->peerAddress() + " - " + replySummary(reply));
}

}  // namespace vemo
