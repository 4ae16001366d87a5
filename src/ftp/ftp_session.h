// FtpSession: one client's control connection. Its thread admits or refuses the client,
// greets it, and runs the command loop (one line at a time, idle time-out) until QUIT,
// the time-out, the peer closing, or a stop from outside; then it releases its counted
// login and leaves its registry entry to be purged.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ftp/data_connection.h"
#include "ftp/ftp_reply.h"
#include "ftp/server_services.h"
#include "ftp/session_state.h"
#include "threads/worker_thread.h"

namespace vemo {

class SessionRegistry;

// The part of a session other threads may read (status page, data thread).
struct SessionIdentity {
  std::string userName;
  bool loggedIn = false;
  std::string currentDirectory;
};

class FtpSession : public WorkerThread, public SessionState {
 public:
  static constexpr std::size_t kStackBytes = 256 * 1024;

  // Takes the accepted socket; the thread is started by the registry.
  FtpSession(int socketHandle, std::uint32_t id, SessionRegistry& registry);
  ~FtpSession() override;

  // Sends the reply on the control connection and appends its access line to the text
  // log; `commandText` is the command line it answers (or a short word of the caller's).
  // Safe from any thread: the data thread sends its final replies through here.
  void sendReply(const FtpReply& reply, const std::string& commandText);

  // Keeps a received command line for the text log. It is written together with the
  // access line of the next reply (one write, after the reply is on its way), or by
  // writeHeldLog() when the command got no reply.
  void holdForLog(std::string text);
  void writeHeldLog();

  // Sends bytes that are not a reply (Telnet refusals) under the same send lock, so they
  // never land inside a reply that a data thread is sending.
  void sendRaw(const std::string& bytes);

  SessionRegistry& registry() const { return registry_; }
  // The server-wide objects (settings, logs, accounts).
  const ServerServices& services() const { return services_; }

  // The session's data channel (lives as long as the session; reset when it ends).
  DataConnection& dataConnection() { return *dataConnection_; }
  // Speeds of the running transfer, for the status page (0 when idle).
  std::uint32_t downRate() const { return dataConnection_->downRate(); }
  std::uint32_t upRate() const { return dataConnection_->upRate(); }
  TransferRates& transferRates() { return dataConnection_->rates(); }

  // Copies userName/loggedIn/currentDirectory for readers on other threads; the dispatcher calls it
  // after every command.
  void publishIdentity();
  SessionIdentity identity() const;

 protected:
  void Run() override;
  void OnStop() override;
  void WakeForStop() override;

 private:
  // Admission: user limit, auto-ban, greeting. False when the client was refused.
  bool admit();
  void commandLoop();
  void closeSession();
  std::string takeHeldLog();

  SessionRegistry& registry_;
  const ServerServices& services_;
  const std::unique_ptr<DataConnection> dataConnection_;
  mutable std::mutex identityLock_;
  SessionIdentity identity_;
  std::mutex sendLock_;  // one reply at a time on the control connection
  std::mutex heldLogLock_;
  std::string heldLog_;  // command lines not yet in the text log
};

}  // namespace vemo
