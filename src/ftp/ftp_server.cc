// FtpServer: start, stop and the accept loop.
#include "ftp/ftp_server.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/balancer_gate.h"
#include "ftp/folder_quotas.h"
#include "ftp/session_registry.h"
#include "ftp/tls_service.h"
#include "hooks/event_hooks.h"
#include "logs/journal.h"
#include "logs/server_counters.h"
#include "logs/server_log.h"
#include "net/socket.h"
#include "net/socket_address.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace vemo {
namespace {

// The name used in the start line of the text log, the status event and the title of the message
// box that reports a failed start.
constexpr char kServerName[] = "Vemo FTP Server";
// Every local address, IPv6 and IPv4.
constexpr char kEveryAddress[] = "::";

// Why a listener could not be opened, and what the administrator can do about it.
std::string bindFailure(const std::string& address, std::uint16_t port, int error) {
  const std::string where = "port " + std::to_string(port) + " (address " + address + ")";
  const std::string reason = std::strerror(error);
  // Only the permission, address-in-use and foreign-address errors get advice. Any other error
  // gives just the port, the address and the system's text for the error number.
  switch (error) {
    case EACCES:
    case EPERM:
      return where + ": " + reason +
             ". Ports below 1024 need the capability CAP_NET_BIND_SERVICE (the packaged "
             "service has it): grant it, or choose a port of 1024 or above (vemo-admin "
             "setting set Port 2121).";
    case EADDRINUSE:
      return where + ": " + reason +
             ". Another program listens there (ss -ltnp shows which): stop it, or choose "
             "another port (vemo-admin setting set Port N).";
    case EADDRNOTAVAIL:
      return where + ": " + reason +
             ". The address is not one of this machine's: set ListenAddress to one of them, "
             "or to :: for every address.";
    default:
      return where + ": " + reason + ".";
  }
}

}  // namespace

// Nothing is opened here. The services are the registry's, so the registry must outlive the
// server.
FtpServer::FtpServer(SessionRegistry& registry)
    : registry_(registry), services_(registry.services()) {}

FtpServer::~FtpServer() {
  StopServer();
}

void FtpServer::StartServer() {
  std::lock_guard guard(lock_);
  if (started_) {
    return;
  }
  // Sockets left from an earlier start are closed before the port is opened again.
  if (socketOpened_) {
    listenSocket_.close();
    implicitTlsSocket_.close();
  }
  // Only the low 16 bits of the setting are used: 70000 opens port 4464. The log and status texts
  // still show 70000.
  const std::int32_t port = services_.settings.GetInt(kSettingPort);
  std::string failure;
  // On failure, started_ stays false, so a later StartServer tries again. The reason is kept for
  // startFailure() and goes to the text log, the status page, the journal, the counters and a
  // message box.
  if (!openListener(listenSocket_, static_cast<std::uint16_t>(port & 0xFFFF), failure)) {
    const std::string portText = std::to_string(port);
    services_.log.append("# Could not initialise server socket at port " + portText + " (" +
                         failure + ") " + logTimestamp() + "\r\n");
    registry_.postStatusEvent(StatusEventKind::kServer,
                              eventTimestamp() +
                                  " --- Could not initialise server socket at port " + portText +
                                  " (" + failure + ")");
    startFailure_ = "Cannot initialise server socket!\r\n" + failure;
    services_.log.event(listenerErrorEvent("port " + portText + ": " + failure));
    services_.counters.listenerError(ServerCounters::ListenerError::kListen);
    services_.messages.show(kServerName, "Error: " + startFailure_);
    return;
  }
  // A TLS problem does not fail the start. prepareTls only records it in tlsReport_, which Run
  // logs.
  startFailure_.clear();
  prepareTls();
  startTime_.store(wallClockSeconds());
  socketOpened_ = true;
  // The started event names the bound port, which differs from the setting when "Port" is 0.
  started_ = thread_.Start();
  if (started_) {
    services_.log.event(serverStartedEvent(listenSocket_.boundPort()));
  }
  // The sweep gets every folder of every account, taken from one snapshot of the account list.
  std::vector<std::string> folders;
  for (const Account& account : services_.accounts.snapshot()) {
    for (const AccountDirectory& directory : account.directories) {
      folders.push_back(directory.path);
    }
  }
  uploadSweep_.start(std::move(folders), services_.log);
  // The quota folders are measured in the background; logins and uploads do not wait.
  services_.quotas.start();
}

// An empty "ListenAddress" means "::". Only numeric addresses parse, so a host name fails here
// before any socket is opened.
bool FtpServer::openListener(ListenSocket& socket, std::uint16_t port, std::string& failure) {
  std::string text = services_.settings.GetString(kSettingListenAddress);
  if (text.empty()) {
    text = kEveryAddress;
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(text, port);
  if (!address) {
    services_.log.append("# The listen address \"" + text +
                         "\" is not a numeric IPv4 or IPv6 address " + logTimestamp() + "\r\n");
    failure = "the listen address \"" + text +
              "\" is not a numeric IPv4 or IPv6 address: set ListenAddress to one, or to ::";
    return false;
  }
  const net::Status listening = socket.listenOn(*address, true);
  if (listening.ok()) {
    return true;
  }
  // The fallback is tried only for the unspecified IPv6 address; any other address fails with its
  // first error. If "::" failed because the port was in use, that error is reported even when IPv4
  // fails for another reason.
  int error = listening.error();
  // A machine without IPv6 cannot open "::"; its IPv4 clients are served as before.
  if (address->family() == AF_INET6 && address->isUnspecified()) {
    const net::Status ipv4 = socket.listenOn(SocketAddress::any(AF_INET, port));
    if (ipv4.ok()) {
      return true;
    }
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL) {
      error = ipv4.error();  // no IPv6 here: the IPv4 attempt's reason is the one that counts
    }
  }
  // The reported address is the setting's text, or "::" when the setting is empty, not the IPv4
  // fallback's address.
  failure = bindFailure(text, port, error);
  return false;
}

// tlsReport_ is rebuilt on each start. Its first line always states whether TLS is ready and
// whether kernel TLS is offered.
void FtpServer::prepareTls() {
  std::string description;
  const bool ready = services_.tls.reload(services_.settings, description);
  tlsReport_ = {std::string("TLS ") + (ready ? "ready, " : "unavailable: ") + description +
                "; kernel TLS " + (kernelTlsAvailable() ? "offered" : "not offered") +
                " by this system"};
  implicitTlsFailed_ = false;
  // A value of 0, or any multiple of 65536, means no implicit-TLS port.
  const std::int32_t port = services_.settings.GetInt(kSettingTlsImplicitPort) & 0xFFFF;
  if (port == 0) {
    return;
  }
  std::string failure;
  // When TLS did not load, the implicit port is not even tried. The failure line is appended last,
  // so Run can post it as tlsReport_.back().
  if (!ready || !openListener(implicitTlsSocket_, static_cast<std::uint16_t>(port), failure)) {
    implicitTlsSocket_.close();
    tlsReport_.push_back("Could not initialise implicit TLS socket at port " +
                         std::to_string(port));
    implicitTlsFailed_ = true;
  }
}

// The accept thread is stopped before the sockets are closed, so the loop never waits on a closed
// listener. Sessions already made are left running.
void FtpServer::StopServer() {
  std::lock_guard guard(lock_);
  if (started_) {
    thread_.Stop();
    started_ = false;
    services_.log.event(serverStoppedEvent());
  }
  if (socketOpened_) {
    listenSocket_.close();
    implicitTlsSocket_.close();
  }
}

std::string FtpServer::startFailure() {
  std::lock_guard guard(lock_);
  return startFailure_;
}

// When the server is stopped this returns an empty string. The expiry check runs only after a
// certificate has been loaded again; after a failed load the context in use is not looked at.
std::string FtpServer::reloadTls() {
  std::string description;
  {
    std::lock_guard guard(lock_);
    if (!started_) {
      return "";
    }
    if (!services_.tls.reloadKeeping(services_.settings, description)) {
      return "TLS certificate not loaded again (" + description + "); the one in use stays";
    }
  }
  noteCertificateExpiry();  // outside the lock: it posts to the registry
  return "TLS certificate loaded again: " + description;
}

// The expiry event is marked as expired when the certificate's end is at or before now; otherwise
// it only warns.
void FtpServer::noteCertificateExpiry() {
  const std::shared_ptr<const TlsContext> context = services_.tls.context();
  if (!context) {
    return;
  }
  const std::time_t now = wallClockSeconds();
  const std::string notice = certificateExpiryNotice(context->notAfter(), now);
  if (notice.empty()) {
    return;
  }
  services_.log.append("# " + notice + " " + logTimestamp() + "\r\n");
  services_.log.event(certificateExpiryEvent(notice, context->notAfter() <= now));
  registry_.postStatusEvent(StatusEventKind::kServer, eventTimestamp() + " --- " + notice);
}

// This reports the accept thread's own state, not started_.
bool FtpServer::IsServerRunning() {
  std::lock_guard guard(lock_);
  return thread_.IsRunning();
}

std::uint16_t FtpServer::listeningPort() {
  std::lock_guard guard(lock_);
  return listenSocket_.boundPort();
}

std::uint16_t FtpServer::implicitTlsPort() {
  std::lock_guard guard(lock_);
  return implicitTlsSocket_.boundPort();
}

// Shutting the listeners down wakes the wait in acceptFromAny, so the loop can see that the thread
// is stopping. The sockets stay open until StopServer closes them.
void FtpServer::wakeForStop() {
  listenSocket_.shutdown();
  implicitTlsSocket_.shutdown();
}

// The start lines, the TLS report and the hooks' start come before the first accept, so everything
// the start reports is written before any session exists.
void FtpServer::Run() {
  services_.log.append(std::string("#\r\n# Started ") + kServerName + " " + logTimestamp() +
                       "\r\n#\r\n");
  registry_.postStatusEvent(StatusEventKind::kServer,
                            eventTimestamp() + " --- Started " + kServerName);
  for (const std::string& line : tlsReport_) {
    services_.log.append("# " + line + " " + logTimestamp() + "\r\n");
  }
  services_.hooks.start();  // the webhook's events queued before this start go out now
  if (implicitTlsFailed_) {
    registry_.postStatusEvent(StatusEventKind::kServer,
                              eventTimestamp() + " --- " + tlsReport_.back());
  }
  // round.connections is read by the same index as this array, so listeners[i] tells which port a
  // client came in on.
  ListenSocket* const listeners[] = {&listenSocket_, &implicitTlsSocket_};
  bool starved = false;
  // The certificate's end is looked at when the server starts and then once a day, so a
  // server that runs for months says so before its clients start refusing it.
  constexpr std::time_t kExpiryCheckSeconds = 24 * 60 * 60;
  // Starting at 0 makes the first pass check at once. Later checks come at least a day apart, and
  // may be up to one accept wait late.
  std::time_t nextExpiryCheck = 0;
  while (thread_.IsRunning()) {
    if (const std::time_t now = wallClockSeconds(); now >= nextExpiryCheck) {
      noteCertificateExpiry();
      nextExpiryCheck = now + kExpiryCheckSeconds;
    }
    ListenSocket::Accepted round = ListenSocket::acceptFromAny(listeners, kAcceptWaitSeconds);
    // starved is cleared only when a connection is accepted. A shortage that lasts through many
    // rounds is therefore logged and counted once, and each of its rounds rests for kStarvedWait.
    if (round.starved) {
      // Out of descriptors: the waiting client stays readable on the listener, so looking
      // again at once would spin a core until sessions end. Said once per shortage.
      if (!starved) {
        services_.log.append(
            "# Out of file descriptors: new connections wait until some close (ulimit -n) " +
            logTimestamp() + "\r\n");
        starved = true;
        services_.log.event(listenerErrorEvent("out of file descriptors (ulimit -n)"));
        services_.counters.listenerError(ServerCounters::ListenerError::kDescriptors);
      }
      std::this_thread::sleep_for(kStarvedWait);
    }
    for (std::size_t i = 0; i < round.connections.size(); ++i) {
      Socket& client = round.connections[i];
      // Entries that are not valid are skipped.
      if (!client.valid()) {
        continue;
      }
      starved = false;
      const net::Result<SocketAddress> peer = client.peerAddress();
      const std::string address = peer.ok() ? peer->text() : std::string();
      const bool implicitTls = listeners[i] == &implicitTlsSocket_;
      // A client whose address cannot be read is counted as an accept error and never becomes a
      // session.
      if (address.empty()) {
        services_.counters.listenerError(ServerCounters::ListenerError::kAccept);
        continue;
      }
      // Behind a balancer only the balancer may connect; its client's address, and with
      // it the blacklist, comes with the header the session reads first.
      const BalancerGate gate(services_);
      // Balanced connections skip the blacklist here. They are created with the third argument
      // set, so the session first reads the header that carries the client's address.
      if (gate.on()) {
        if (!gate.admits(address)) {
          gate.logStranger(address, implicitTls ? "Implicit TLS" : "Control");
          continue;
        }
        client.setNoDelay();
        registry_.createSession(std::move(client), implicitTls, true);
        continue;
      }
      // Blacklisted addresses are closed at once, with no byte and no log.
      if (services_.accounts.isBanned(address)) {
        continue;
      }
      client.setNoDelay();
      registry_.createSession(std::move(client), implicitTls);
    }
  }
}

}  // namespace vemo
