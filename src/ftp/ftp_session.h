// FtpSession: one client's control connection. Its thread admits or refuses the client,
// greets it, and runs the command loop (one line at a time, idle time-out; before a login
// also a bounded time and number of lines) until QUIT, a time-out, the peer closing, or a
// stop from outside; then it releases its counted login and leaves its registry entry to
// be purged.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ftp/data_connection.h"
#include "ftp/ftp_reply.h"
#include "ftp/server_services.h"
#include "ftp/session_state.h"
#include "net/socket.h"
#include "net/tls_context.h"
#include "threads/worker_thread.h"

namespace vemo {

class SessionRegistry;

// The part of a session other threads may read (status page, data thread).
struct SessionIdentity {
  std::string userName;
  bool loggedIn = false;
  std::string currentDirectory;
};

class FtpSession {
 public:
  static constexpr std::size_t kStackBytes = 256 * 1024;

  // A TLS handshake on the control connection may take this long.
  static constexpr int kTlsHandshakeTimeoutMs = 10000;

  // Takes the accepted socket; the thread is started by the registry. With
  // `implicitTls` the client speaks TLS from its first byte: the handshake comes before
  // the greeting.
  // With `viaBalancer` the connection comes from a balancer: its PROXY header, read
  // first, names the client.
  FtpSession(Socket socket, std::uint32_t id, SessionRegistry& registry, bool implicitTls = false,
             bool viaBalancer = false);
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // The session's thread (started and stopped by the registry).
  bool Start() { return thread_.Start(); }
  void Stop() { thread_.Stop(); }
  bool IsRunning() const { return thread_.IsRunning(); }

  std::uint32_t id() const { return id_; }
  // The client's address: set by the session's thread before its first reply and never
  // changed after, so the data thread may read it too.
  const std::string& peerAddress() const { return state_.peerAddress; }
  // The address the accepted socket is connected from (for the registry, before Start).
  std::string remoteAddress() const { return state_.controlSocket.remoteAddress(); }

  // Sends the reply on the control connection and appends its access line to the text
  // log; `commandText` is the command line it answers (or a short word of the caller's).
  // Safe from any thread: the data thread sends its final replies through here.
  void sendReply(const FtpReply& reply, const std::string& commandText);
  // Under TLS 1.3: a new session ticket goes out on the control connection with the next
  // reply, for the client's next data connection (see TlsStream::offerSessionTicket).
  void offerSessionTicket();

  // Keeps a received command line for the text log. It is written together with the
  // access line of the next reply (one write, after the reply is on its way), or by
  // writeHeldLog() when the command got no reply.
  void holdForLog(std::string text);
  void writeHeldLog();

  // Sends bytes that are not a reply (Telnet refusals) under the same send lock, so they
  // never land inside a reply that a data thread is sending.
  void sendRaw(const std::string& bytes);

  // Waits on the session's own thread, holding no lock, until `duration` has passed or
  // the session is being stopped (then at once). False when cut short by a stop.
  bool pause(std::chrono::milliseconds duration);

  SessionRegistry& registry() const { return registry_; }
  // The server-wide objects (settings, logs, accounts).
  const ServerServices& services() const { return services_; }

  // The session's data channel (lives as long as the session; reset when it ends).
  DataConnection& dataConnection() { return *dataConnection_; }
  // Hands a job to the data channel (DataConnection::startJob) with the time a transfer
  // may stand still: the session's idle time-out, or kDefaultStallTimeoutMs without one.
  FtpReply startDataJob(DataJob job);
  int dataStallTimeoutMs() const;
  // Speeds of the running transfer, for the status page (0 when idle).
  std::uint32_t downRate() const { return dataConnection_->downRate(); }
  std::uint32_t upRate() const { return dataConnection_->upRate(); }
  TransferRates& transferRates() { return dataConnection_->rates(); }

  // Runs the server side of the TLS handshake on the control connection, under the send
  // lock so that no reply goes out in clear meanwhile. False (and logged) when it fails;
  // the connection is unusable then and the session must end.
  bool secureControlConnection();
  // The TLS context the control connection's handshake used (data connections resume
  // its sessions); null before a handshake.
  const std::shared_ptr<const TlsContext>& tlsContext() const { return tlsContext_; }

  // Copies userName/loggedIn/currentDirectory for readers on other threads; the dispatcher
  // calls it after every command.
  void publishIdentity();
  SessionIdentity identity() const;

 private:
  // Tests drive a session whose thread they do not start, and set up its state.
  friend class SessionStateAccess;

  // The session thread's body.
  void Run();
  void OnStop();
  void wakeForStop();
  // Admission: user limit, auto-ban, greeting. False when the client was refused.
  bool admit();
  // Reads the balancer's header and takes its client as the session's; false when the
  // connection is refused, or was the balancer's health check (answered here).
  bool admitFromBalancer();
  void commandLoop();
  // Dispatches one received line, or ends a session that has sent too many without
  // logging in ("LoginCommands").
  void serveLine(const std::string& line, std::int32_t& linesBeforeLogin);
  // When a session that connected at `connectedAt` must have logged in ("LoginTimeout");
  // never once it has.
  std::uint64_t loginDeadline(std::uint64_t connectedAt);
  // 421 with `why`, and the loop ends.
  void endBeforeLogin(const char* why);
  void closeSession();
  std::string takeHeldLog();
  // Sends on the control connection (sendLock_ held); a failed send ends the session.
  void sendOrEnd(const std::string& bytes);

  const std::uint32_t id_;
  SessionRegistry& registry_;
  const ServerServices& services_;
  // The protocol record: only the session's own thread touches it, and hands it to the
  // command handlers it runs. Other threads read the published identity.
  SessionState state_;
  const std::unique_ptr<DataConnection> dataConnection_;
  const bool implicitTls_;
  const bool viaBalancer_;
  std::shared_ptr<const TlsContext> tlsContext_;
  mutable std::mutex identityLock_;
  SessionIdentity identity_;
  std::mutex sendLock_;  // one reply at a time on the control connection
  std::mutex heldLogLock_;
  std::string heldLog_;  // command lines not yet in the text log
  // When the last reply went out, from any thread (monotonic milliseconds).
  std::atomic<std::uint64_t> lastReplyAt_{0};
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  bool stopping_ = false;        // guarded by pauseLock_
  bool clusterEntered_ = false;  // the session's own thread's: it is on the cluster's roll

  // Last: the thread ends before anything it uses goes.
  WorkerThread thread_{{.run = [this] { Run(); },
                        .onStop = [this] { OnStop(); },
                        .wakeForStop = [this] { wakeForStop(); }},
                       kStackBytes};
};

}  // namespace vemo
