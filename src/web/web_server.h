// WebAdminServer: the web administration inside the module. HTTPS (the FTPS certificate
// and key; plain HTTP only on a loopback address when WebAdminPlainHttp says so) from
// cpp-httplib's server, whose own thread pool runs the requests; one thread of ours per
// listening address runs its accept loop. Administrators log in with a name and password
// (WebAdmins) for a session cookie, or send an API token; every change goes through the
// administrator's actions of core/admin_actions.h, as vemo-admin's and the window's do.
// /metrics is served here after a login, and on MetricsAddress without one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "web/metrics.h"
#include "web/web_sessions.h"
#include "web/web_tls.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vemo {

class ServerCore;
namespace web {
class RequestDeadlines;
}

// The bounds and pauses of the web administration (tests make them short).
struct WebAdminLimits {
  int idleSeconds = 15 * 60;            // a session unused this long ends
  int failedLoginDelayMs = 1000;        // the pause before a wrong password is answered
  AutoBanSettings lockout{5, 300, 15};  // 5 failures within 5 minutes: 15 minutes out
  int readTimeoutSeconds = 5;           // each read of a request must come within this
  int requestSeconds = 10;              // a whole request must arrive within this
  int eventStreamSeconds = 300;         // a followed event stream ends after this
};

class WebAdminServer {
 public:
  // `serverChanged` is called after a request started or stopped the FTP server.
  WebAdminServer(ServerCore& core, std::function<void()> serverChanged, WebAdminLimits limits = {});
  // Stops both listeners and waits for their accept loops and requests.
  ~WebAdminServer();
  WebAdminServer(const WebAdminServer&) = delete;
  WebAdminServer& operator=(const WebAdminServer&) = delete;

  // Listens on the addresses the settings name and starts serving. False, with why in
  // `error`, when WebAdminAddress is empty or anything cannot be served (nothing serves
  // then).
  bool start(std::string& error);
  // The ports listened on (0 before start, or without a metrics address).
  std::uint16_t port() const { return port_; }
  std::uint16_t metricsPort() const { return metricsPort_; }
  bool plainHttp() const { return plain_; }
  // The certificate and key read again for the connections to come; false (the old
  // pair stays) when they cannot be read.
  bool reloadCertificate(std::string& error);

 private:
  class Api;
  // The bounds, headers and checks every request of `server` gets; `deadlines` watches
  // the connections of its port.
  void guard(httplib::Server& server, web::RequestDeadlines& deadlines, bool tls);
  // The certificate and key files the FTPS settings name (or the pair made for FTPS).
  bool loadCertificate(std::string& error);

  ServerCore& core_;
  const std::function<void()> serverChanged_;
  const WebAdminLimits limits_;
  WebSessions sessions_;
  MetricsCollector metrics_;
  bool plain_ = false;
  std::uint16_t port_ = 0;
  std::uint16_t metricsPort_ = 0;
  WebCertificate certificate_;  // outlives the servers whose handshakes present it
  // Outlive the servers whose connections they watch.
  std::unique_ptr<web::RequestDeadlines> deadlines_;
  std::unique_ptr<web::RequestDeadlines> metricsDeadlines_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::Server> metricsHttp_;
  // Last: the accept loops end (stop() on the servers first) before anything they use goes.
  std::thread thread_;
  std::thread metricsThread_;
};

// The web administration the settings ask for, serving; null when WebAdminAddress is
// empty, or (after a line on standard error and in the text log) when it cannot serve.
std::unique_ptr<WebAdminServer> startWebAdmin(ServerCore& core,
                                              std::function<void()> serverChanged);

}  // namespace vemo
