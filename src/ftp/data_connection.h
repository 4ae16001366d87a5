// DataConnection: a session's data channel. Each PORT or PASV resets it and starts its
// thread anew; the thread connects out (active) or accepts the client (passive), waits
// for one job (a listing, a file to send, a file to receive), carries it, sends the
// final reply through the owning session and ends. One run carries exactly one job.
//
// The session thread hands the job over with startJob(); the data thread works on its
// own copy and owns its sockets and file while it runs. reset() (ABOR, PORT, PASV, the
// end of the session) stops a run cooperatively: the transfer loop gets 100 ms to notice,
// then the sockets are shut down and the waits released. A job that began always ends
// with exactly one final reply, sent before reset() returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "ftp/data_job.h"
#include "ftp/ftp_reply.h"
#include "ftp/reply_texts.h"
#include "ftp/transfer_rates.h"
#include "ftp/transfer_watch.h"
#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "net/stream_socket.h"
#include "threads/semaphore.h"
#include "threads/worker_thread.h"

namespace vemo {

class BalancerGate;
class SessionRegistry;

class DataConnection {
 public:
  static constexpr std::size_t kStackBytes = 256 * 1024;
  // How long an active-mode connect to the client may take.
  static constexpr int kConnectTimeoutMs = 15000;

  // `registry` finds the owning session for the final reply.
  DataConnection(SessionRegistry& registry, std::uint32_t sessionId);
  // Resets: a job in progress gets its grace to send its final reply.
  ~DataConnection();
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;

  void setSessionId(std::uint32_t id) { sessionId_.store(id, std::memory_order_relaxed); }

  // Ends a run (a job in progress ends with its final reply) and returns to idle.
  void reset();
  // After PORT: connect to `client` once a job is given. An empty address (an invalid or
  // refused PORT) leaves the channel unarmed.
  void openActive(const SocketAddress& client);
  // After PASV: listen on `local` and accept a connection from `allowedPeer` (address
  // text) only. False (and unarmed) when its port cannot be bound.
  bool openPassive(const SocketAddress& local, const std::string& allowedPeer);

  // PROT P (with what the data connections' TLS needs) or PROT C (none). Holds for
  // every job from now on; reset() leaves it.
  void setProtection(std::optional<DataProtection> protection) {
    protection_ = std::move(protection);
  }

  // The reply a data command sends before its job: 150, 125 when a passive client is
  // already connected, 425 when no PORT or PASV is armed.
  FtpReply openingReply();
  // Hands `job` to the armed run, under the protection set, and returns the opening
  // reply. With 425, or 521 when the settings require PROT P and it is not set, nothing
  // is taken and no final reply will follow.
  FtpReply startJob(DataJob job);
  // The session sent a 150 or 125: the run may move data and reply at the end.
  void replySent();

  // True from the hand-over of a job until its final reply (not while merely armed): the
  // wait for a passive client then is bounded by the job's stall time-out.
  bool transferRunning() const {
    return thread_.IsRunning() && acceptBy_.load(std::memory_order_acquire) != 0;
  }

  // The session thread calls this whenever it wakes; about once a second while a job
  // moves data it samples what the peer moved: the speeds the status shows, and the
  // floor ("MinTransferRate"), below which the transfer is cut off with 426.
  void watchTransfer();

  // Figures for the server-wide rebalancing.
  TransferRates& rates() { return rates_; }
  // What the peer moved over the last seconds (bytes per second), for the status.
  std::uint32_t downRate() const { return shownDownRate_.load(std::memory_order_relaxed); }
  std::uint32_t upRate() const { return shownUpRate_.load(std::memory_order_relaxed); }
  // The file of the last job handed over (empty before any), for the status page.
  std::string transferFileName();
  // Whether a download or an upload is under way now (a listing is neither), whatever
  // its speed of the moment.
  bool downloading() const { return movingKind_.load() == static_cast<int>(DataJobKind::kSend); }
  bool uploading() const { return movingKind_.load() == static_cast<int>(DataJobKind::kReceive); }

 private:
  // The data thread's body: one armed channel, at most one job.
  void Run();
  void wakeForStop();
  // Passive: accepts until the allowed peer connects; false when stopped first, or when a
  // job has waited its stall time-out for a client that never came.
  bool acceptClient();
  // Passive behind a balancer: takes `client` (accepted from `balancer`) as the data
  // socket when the gate admits the balancer and its header names the session's client.
  bool acceptFromBalancer(const BalancerGate& gate, Socket client, const std::string& balancer);
  // Active: connects to the client; false when it fails or the run is stopped.
  bool connectToClient();
  // PROT P: the TLS handshake on the data socket, and the check that it resumed the
  // control connection's session where that is required. False with the final reply in
  // `outcome` when the connection cannot be used.
  bool secureDataConnection(const DataJob& job, JobOutcome& outcome);
  // True when the data connection's TLS handshake resumed a session that the job's
  // control connection owns, or one bound to the job's account from the same address.
  bool resumesOwnSession(const DataJob& job);
  JobOutcome runJob(const DataJob& job);
  void closeSockets();
  void sendFinalReply(const DataJob& job, const JobOutcome& outcome);

  SessionRegistry& registry_;
  std::atomic<std::uint32_t> sessionId_;
  TransferRates rates_;

  // The data thread marks the job that moves data (its kind, or kNoJobMoving) and counts
  // each such job; the session thread watches it. tooSlow_: the watch cut it off.
  static constexpr int kNoJobMoving = -1;
  std::atomic<int> movingKind_{kNoJobMoving};
  std::atomic<std::uint64_t> movingSerial_{0};
  // When the moving job started, and its data socket's byte count then.
  std::atomic<std::uint64_t> movingSinceMs_{0};
  std::atomic<std::uint64_t> movingFromBytes_{0};
  std::atomic<bool> tooSlow_{false};
  std::atomic<std::uint32_t> shownDownRate_{0};
  std::atomic<std::uint32_t> shownUpRate_{0};
  // The session thread's alone: the floor of the job handed over, and the watch.
  std::int64_t floorRate_ = 0;
  std::uint64_t floorWindowMs_ = 0;
  std::uint64_t watchedSerial_ = 0;
  TransferWatch watch_;

  // The session thread's alone: copied into each job.
  std::optional<DataProtection> protection_;

  // Set by the session thread before Start(), read by the run.
  bool activeMode_ = false;
  SocketAddress clientAddress_;
  std::string allowedPeer_;

  std::atomic<bool> transferring_{false};
  std::atomic<bool> openingSent_{false};
  std::atomic<bool> jobStarted_{false};
  // Set when a job is handed over (0 before): a passive client must connect by this time.
  std::atomic<std::uint64_t> acceptBy_{0};
  Semaphore jobReady_;
  Semaphore replySent_;

  // Guards the handles against wakeForStop's shutdown from another thread, the job
  // hand-over and the armed flag.
  std::mutex stateLock_;
  ListenSocket listenSocket_;
  StreamSocket dataSocket_;
  bool armed_ = false;
  std::optional<DataJob> job_;
  std::string transferFileName_;

  // Last: the run ends before the sockets, semaphores and figures it uses go.
  WorkerThread thread_{{.run = [this] { Run(); }, .wakeForStop = [this] { wakeForStop(); }},
                       kStackBytes};
};

}  // namespace vemo
