// FtpServer: the listener. StartServer loads the TLS context, opens the "Port" setting's
// port (and the implicit-TLS port when one is set) on the "ListenAddress" setting's
// address (by default "::", which takes IPv6 and IPv4 clients on one socket) and runs the
// accept loop on its own thread; every accepted client whose address is not blacklisted
// becomes a session of the SessionRegistry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "ftp/upload_sweep.h"
#include "net/listen_socket.h"
#include "threads/worker_thread.h"

namespace vemo {

class SessionRegistry;
struct ServerServices;

class FtpServer {
 public:
  static constexpr int kAcceptWaitSeconds = 4;
  // How long the accept loop rests when a waiting connection finds no descriptor free.
  static constexpr std::chrono::milliseconds kStarvedWait{100};

  // Created stopped; accepted clients become sessions of `registry`, which must outlive
  // the server.
  explicit FtpServer(SessionRegistry& registry);
  // Stops the listener; the sessions are the registry's.
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // Opens the port and starts the accept loop; does nothing when already started. A
  // port that cannot be opened is reported in the text log, as a status event and in a
  // message box (naming the port, the reason and the fix), and the server stays stopped.
  // A start also begins the sweep of the account folders for upload temporaries that a
  // crash left (see UploadSweep).
  void StartServer();
  // Why the last StartServer() left the server stopped (the port, the reason and the
  // fix); empty after a start that worked.
  std::string startFailure();
  // Loads the TLS certificate and key again for the connections to come (a renewed
  // certificate needs no restart); a failure keeps the context in use. What happened, for
  // the log; empty when the server is stopped (its next start loads them anyway).
  std::string reloadTls();
  // Stops the accept loop and closes the port; connected sessions go on.
  void StopServer();
  bool IsServerRunning();

  // The port being listened on (useful with "Port" 0); 0 when stopped.
  std::uint16_t listeningPort();
  // The implicit-TLS port being listened on; 0 when there is none.
  std::uint16_t implicitTlsPort();
  // True while no sweep for leftover upload temporaries runs.
  bool uploadSweepIdle() const { return uploadSweep_.idle(); }
  // When the last successful start happened (0 before any).
  std::time_t serverStartTime() const { return startTime_.load(); }

 private:
  // The accept loop (the listener thread's body).
  void Run();
  void wakeForStop();
  // Opens `socket` on the "ListenAddress" setting's address and `port`; false, with why
  // and what to do in `failure`, when it cannot.
  bool openListener(ListenSocket& socket, std::uint16_t port, std::string& failure);
  // Loads the TLS context and opens the implicit-TLS port if one is set; the outcome is
  // logged once the server has started. lock_ held.
  void prepareTls();
  // Tells the text log, the journal and the status page when the certificate in use has
  // expired or expires soon; nothing otherwise.
  void noteCertificateExpiry();

  SessionRegistry& registry_;
  const ServerServices& services_;
  std::atomic<std::time_t> startTime_{0};

  std::mutex lock_;  // guards the three below: start and stop come from any thread
  ListenSocket listenSocket_;
  ListenSocket implicitTlsSocket_;      // closed when no implicit-TLS port is set
  std::vector<std::string> tlsReport_;  // what prepareTls() found, for the run to log
  bool implicitTlsFailed_ = false;      // the implicit-TLS port was set but not opened
  std::string startFailure_;            // why the last start failed
  bool started_ = false;
  bool socketOpened_ = false;
  // Each start removes what uploads cut short by a crash left behind (its own thread).
  UploadSweep uploadSweep_;
  // Last: the accept loop ends before the sockets it waits on go.
  WorkerThread thread_{{.run = [this] { Run(); }, .wakeForStop = [this] { wakeForStop(); }}};
};

}  // namespace vemo
