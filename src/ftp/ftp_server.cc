// FtpServer: start, stop and the accept loop.
#include "ftp/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "accounts/account_list.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/session_registry.h"
#include "logs/server_log.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace vemo {
namespace {

constexpr char kServerName[] = "Vemo FTP Server";

// The peer's dotted-quad address, or empty when it cannot be read.
std::string peerAddressOf(int handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return {};
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
    return {};
  }
  return text;
}

}  // namespace

FtpServer::FtpServer(SessionRegistry& registry)
    : registry_(registry), services_(registry.services()) {}

FtpServer::~FtpServer() {
  StopServer();
  Stop();
}

void FtpServer::StartServer() {
  std::lock_guard guard(lock_);
  if (started_) {
    return;
  }
  if (socketOpened_) {
    listenSocket_.close();
  }
  const std::int32_t port = services_.settings.GetInt(kSettingPort);
  if (listenSocket_.listenOn(port) != ListenSocket::kListening) {
    const std::string portText = std::to_string(port);
    services_.log.append("# Could not initialise server socket at port " + portText + " " +
                         logTimestamp() + "\r\n");
    registry_.postStatusEvent(
        kEventServer,
        eventTimestamp() + " --- Could not initialise server socket at port " + portText);
    showMessageBox(kServerName, "Error: Cannot initialise server socket!");
    return;
  }
  startTime_.store(wallClockSeconds());
  socketOpened_ = true;
  started_ = Start();
}

void FtpServer::StopServer() {
  std::lock_guard guard(lock_);
  if (started_) {
    Stop();
    started_ = false;
  }
  if (socketOpened_) {
    listenSocket_.close();
  }
}

bool FtpServer::IsServerRunning() {
  std::lock_guard guard(lock_);
  return IsRunning();
}

std::uint16_t FtpServer::listeningPort() {
  std::lock_guard guard(lock_);
  return listenSocket_.boundPort();
}

void FtpServer::WakeForStop() {
  listenSocket_.shutdown();
}

void FtpServer::Run() {
  services_.log.append(std::string("#\r\n# Started ") + kServerName + " " + logTimestamp() +
                       "\r\n#\r\n");
  registry_.postStatusEvent(kEventServer, eventTimestamp() + " --- Started " + kServerName);
  while (IsRunning()) {
    const int handle = listenSocket_.acceptWithin(kAcceptWaitSeconds);
    if (handle == ListenSocket::kInvalidHandle) {
      continue;
    }
    const std::string address = peerAddressOf(handle);
    // Unreadable or blacklisted addresses are closed at once, with no byte and no log.
    if (address.empty() || services_.accounts.isBanned(address)) {
      ::close(handle);
      continue;
    }
    const int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    registry_.createSession(handle);
  }
}

}  // namespace vemo
