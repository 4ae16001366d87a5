// DataConnection: arming, the run of one job, cancellation and the final reply.
#include "ftp/data_connection.h"

#include <chrono>
#include <memory>
#include <thread>

#include "ftp/data_socket.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"
#include "ftp/transfer_loops.h"
#include "logs/server_log.h"
#include "platform/clock.h"

namespace vemo {
namespace {

// reset() gives a running transfer this long to stop by itself.
constexpr std::uint64_t kStopGraceMs = 100;
// An accept round that fails at once (never in normal operation) waits this long.
constexpr std::uint64_t kAcceptRetryMs = 100;

}  // namespace

DataConnection::DataConnection(SessionRegistry& registry, std::uint32_t sessionId)
    : registry_(registry), sessionId_(sessionId) {
  SetStackSize(kStackBytes);
}

DataConnection::~DataConnection() {
  reset();
}

void DataConnection::reset() {
  if (IsRunning()) {
    transferring_.store(false, std::memory_order_release);
    if (jobStarted_.load(std::memory_order_acquire)) {
      const std::uint64_t deadline = monotonicMilliseconds() + kStopGraceMs;
      while (IsRunning() && monotonicMilliseconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  Stop();  // wakes a run that is still going, and joins the thread in every case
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
  rates_.downRate.store(0, std::memory_order_relaxed);
  rates_.upRate.store(0, std::memory_order_relaxed);
}

void DataConnection::openActive(const std::string& address, std::uint16_t port) {
  reset();
  if (address.empty()) {
    return;
  }
  activeMode_ = true;
  clientAddress_ = address;
  clientPort_ = port;
  {
    std::lock_guard guard(stateLock_);
    armed_ = true;
  }
  // Set before the thread starts, so a stop that comes first is never overwritten.
  transferring_.store(true, std::memory_order_release);
  if (!Start()) {
    std::lock_guard guard(stateLock_);
    armed_ = false;
  }
}

bool DataConnection::openPassive(std::uint16_t port, const std::string& allowedPeer) {
  reset();
  activeMode_ = false;
  allowedPeer_ = allowedPeer;
  {
    // Listening before PASV is answered: a client that connects at once finds the port.
    std::lock_guard guard(stateLock_);
    if (listenSocket_.listenOn(port) != ListenSocket::kListening ||
        listenSocket_.boundPort() != port) {
      listenSocket_.close();
      return false;
    }
    armed_ = true;
  }
  transferring_.store(true, std::memory_order_release);
  if (!Start()) {
    std::lock_guard guard(stateLock_);
    listenSocket_.close();
    armed_ = false;
    return false;
  }
  return true;
}

FtpReply DataConnection::openingReply() {
  std::lock_guard guard(stateLock_);
  if (!armed_ || !IsRunning()) {
    return FtpReply(kReplyNoDataConnection, kTextNoDataConnection);
  }
  if (!activeMode_ && !dataSocket_.isClosed()) {
    return FtpReply(kReplyConnectionOpen, "Connection already open.");
  }
  return FtpReply(kReplyOpeningData, "Opening data connection.");
}

FtpReply DataConnection::startJob(DataJob job) {
  FtpReply reply = openingReply();
  if (reply.code == kReplyNoDataConnection) {
    return reply;
  }
  {
    std::lock_guard guard(stateLock_);
    job_ = std::move(job);
    armed_ = false;  // one job per run: the next data command needs a new PORT or PASV
  }
  jobReady_.Release();
  return reply;
}

void DataConnection::replySent() {
  openingSent_.store(true, std::memory_order_release);
  replySent_.Release();
}

void DataConnection::WakeForStop() {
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
  dataSocket_.attach(StreamSocket::kInvalidHandle);
  listenSocket_.close();
}

bool DataConnection::acceptClient() {
  while (IsRunning()) {
    const std::uint64_t started = monotonicMilliseconds();
    const int handle = listenSocket_.acceptWithin(1);
    if (handle == ListenSocket::kInvalidHandle) {
      if (IsRunning() && monotonicMilliseconds() - started < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMs));
      }
      continue;
    }
    // Only the client of this session may take the channel; anyone else is hung up
    // on and the wait goes on.
    if (peerAddressOf(handle) != allowedPeer_) {
      hangUp(handle);
      continue;
    }
    enlargeDataBuffers(handle);
    std::lock_guard guard(stateLock_);
    dataSocket_.attach(handle);
    return IsRunning();
  }
  return false;
}

bool DataConnection::connectToClient() {
  const int handle = connectWithin(clientAddress_, clientPort_, kConnectTimeoutMs, [this] {
    return IsRunning() && transferring_.load(std::memory_order_acquire);
  });
  if (handle < 0) {
    return false;
  }
  std::lock_guard guard(stateLock_);
  dataSocket_.attach(handle);
  return IsRunning();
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
  {
    std::lock_guard guard(fileNameLock_);
    fileName_ = job.fileName;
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
  } else {
    outcome = runJob(job);
  }
  {
    std::lock_guard guard(stateLock_);
    closeSockets();
  }
  rates_.downRate.store(0, std::memory_order_relaxed);
  rates_.upRate.store(0, std::memory_order_relaxed);
  sendFinalReply(job, outcome);
}

std::string DataConnection::fileName() const {
  std::lock_guard guard(fileNameLock_);
  return fileName_;
}

JobOutcome DataConnection::runJob(const DataJob& job) {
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
  FtpReply reply(outcome.code, outcome.text);
  reply.byteCount = outcome.bytes;
  std::string commandText = "Transfer completed";
  if (job.kind == DataJobKind::kSend) {
    commandText = "File " + job.fileName + " sent";
  } else if (job.kind == DataJobKind::kReceive) {
    commandText = "File " + job.fileName + " received";
  }
  session->sendReply(reply, commandText);
  registry_.postStatusEvent(
      reply.code >= 400 ? kEventReplyError : kEventReply,
      eventTimestamp() + " - " + session->peerAddress + " - " + replySummary(reply));
}

}  // namespace vemo
