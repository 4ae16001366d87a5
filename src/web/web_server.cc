// The web administration's server: listeners, TLS, logins, sessions, and the routes.
#include "web/web_server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "core/admin_protocol.h"
#include "core/server_core.h"
#include "logs/server_log.h"
#include "net/host_port.h"
#include "platform/file_util.h"
#include "platform/install_files.h"
#include "web/cross_site.h"
#include "web/page_files.h"
#include "web/request_deadlines.h"
#include "web/web_admins.h"
#include "web/web_api.h"

namespace vemo {
namespace {

// Name of the session cookie: login sets it, logout clears it with Max-Age=0, and authenticate
// reads it when no bearer token is sent.
constexpr char kSessionCookie[] = "vemo_session";
// Header a changing request must carry; its value is compared with the csrf string stored in the
// caller's session.
constexpr char kCsrfHeader[] = "X-CSRF-Token";
// streams_ counts open event streams against this bound. A third concurrent stream gets 503, and a
// slot is freed only when a stream's release callback runs.
constexpr int kMaxEventStreams = 2;  // the request pool keeps threads for everything else

// Compares in constant time once the lengths match. An empty value never matches, so a missing
// header cannot pass even against an empty stored secret.
bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The value of one cookie of the Cookie header; empty when it is not there.
std::string cookieValue(const httplib::Request& request, const std::string& name) {
  // Splits the header on ';' and strips leading spaces from each pair. For "a=1; vemo_session=XYZ"
  // the first pair is skipped and the second yields "XYZ". The '=' must follow the name directly,
  // so "vemo_session2=..." does not match, and the first matching pair wins.
  const std::string header = request.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) {
      end = header.size();
    }
    std::string pair = header.substr(at, end - at);
    const std::size_t first = pair.find_first_not_of(' ');
    pair = first == std::string::npos ? "" : pair.substr(first);
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    at = end + 1;
  }
  return "";
}

// Only the exact, case-sensitive prefix "Bearer " counts. sizeof kBearer - 1 is 7, which skips the
// terminator, so "Bearer abc" gives "abc" and "bearer abc" gives "".
std::string bearerToken(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr char kBearer[] = "Bearer ";
  return header.rfind(kBearer, 0) == 0 ? header.substr(sizeof kBearer - 1) : "";
}

// Runs from the post-routing handler on every answer. A Cache-Control a handler already set is
// kept, so page files keep no-cache and everything else gets no-store.
void addSecurityHeaders(httplib::Response& response, bool tls) {
  response.set_header("Content-Security-Policy",
                      "default-src 'self'; script-src 'self'; object-src 'none'; "
                      "base-uri 'none'; frame-ancestors 'none'; form-action 'self'");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Frame-Options", "DENY");
  if (!response.has_header("Cache-Control")) {
    response.set_header("Cache-Control", "no-store");
  }
  // Strict-Transport-Security is sent only when the listener speaks TLS.
  if (tls) {
    response.set_header("Strict-Transport-Security", "max-age=31536000");
  }
}

// Until the accept loop runs: a stop() before then would not reach it (the library tells
// no event for it, so this looks every millisecond, for at most a second).
void waitUntilListening(httplib::Server& server) {
  // At most 1000 one-millisecond naps, about a second. It returns early once the loop runs, and
  // returns without any error if the loop never starts.
  for (int i = 0; i < 1000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Who made a request.
struct Caller {
  // The administrator's name, taken from the token's owner or from the session.
  std::string admin;
  // Carried so that logout can close exactly this session.
  std::string sessionId;  // empty for a token
  // Empty for a token caller, so /api/session reports an empty csrf to one.
  std::string csrf;
};

}  // namespace

// The routes: authentication around the resources.
class WebAdminServer::Api {
 public:
  // resources_ is built from the owner's core and serverChanged callback. The owner holds this Api
  // in api_, so the reference outlives it.
  Api(WebAdminServer& owner) : owner_(owner), resources_(owner.core_, owner.serverChanged_) {}

  using Handler = void (web::Resources::*)(const httplib::Request&, httplib::Response&);

  // Routes are tried in the order they are registered, so the catch-all page route goes last.
  // "/metrics" also matches /[^/]*, which is why it must come before it.
  void install(httplib::Server& server) {
    // Login authenticates by itself; logout and session call authenticate themselves.
    server.Post("/api/login", [this](const auto& q, auto& r) { login(q, r); });
    server.Post("/api/logout", [this](const auto& q, auto& r) { logout(q, r); });
    server.Get("/api/session", [this](const auto& q, auto& r) { session(q, r); });
    // On the main listener, metrics need a session or token but no CSRF header, as a read.
    server.Get("/metrics", [this](const auto& q, auto& r) {
      if (authenticate(q, r, false)) {
        metrics(r);
      }
    });
    server.Get("/api/events", [this](const auto& q, auto& r) {
      if (authenticate(q, r, false)) {
        events(q, r);
      }
    });
    // route derives the CSRF requirement from the method: every verb except GET is a change.
    route(server, "GET", "/api/status", &web::Resources::status);
    route(server, "POST", R"(/api/sessions/(\d+)/kick)", &web::Resources::kick);
    route(server, "POST", R"(/api/sessions/(\d+)/ban)", &web::Resources::banSession);
    route(server, "POST", "/api/server/start", &web::Resources::startServer);
    route(server, "POST", "/api/server/stop", &web::Resources::stopServer);
    route(server, "GET", "/api/users", &web::Resources::listUsers);
    route(server, "POST", "/api/users", &web::Resources::addUser);
    route(server, "GET", "/api/users/([^/]+)", &web::Resources::showUser);
    route(server, "PUT", "/api/users/([^/]+)", &web::Resources::changeUser);
    route(server, "DELETE", "/api/users/([^/]+)", &web::Resources::deleteUser);
    route(server, "PUT", "/api/users/([^/]+)/password", &web::Resources::setPassword);
    route(server, "GET", "/api/blacklist", &web::Resources::listBans);
    route(server, "POST", "/api/blacklist", &web::Resources::addBan);
    route(server, "DELETE", "/api/blacklist/([^/]+)", &web::Resources::removeBan);
    route(server, "GET", "/api/settings", &web::Resources::listSettings);
    route(server, "PUT", "/api/settings", &web::Resources::changeSettings);
    route(server, "GET", "/api/statistics", &web::Resources::statistics);
    // Last: the page's files, by their names alone (no folder is read).
    server.Get(R"(/[^/]*)", [](const httplib::Request& request, httplib::Response& response) {
      // The pattern allows only one path segment, so the lookup sees paths such as "/" or
      // "/app.js" and never a folder.
      const web::PageFile* file = web::findPageFile(request.path);
      if (file == nullptr) {
        web::refuse(response, 404, "no such page");
        return;
      }
      // Set before post-routing, so addSecurityHeaders keeps it instead of writing no-store.
      response.set_header("Cache-Control", "no-cache");
      response.set_content(reinterpret_cast<const char*>(file->data), file->size, file->type);
    });
  }

  void metrics(httplib::Response& response) {
    // Sums cut() over both listeners' deadline watchers, and a watcher not yet made counts 0. That
    // happens before start or when there is no metrics address.
    const std::uint64_t cut = (owner_.deadlines_ ? owner_.deadlines_->cut() : 0) +
                              (owner_.metricsDeadlines_ ? owner_.metricsDeadlines_->cut() : 0);
    // Both listeners call this; the metrics listener calls it without any authentication.
    response.set_content(owner_.metrics_.scrape(owner_.sessions_.count(), cut),
                         "text/plain; version=0.0.4; charset=utf-8");
  }

 private:
  void route(httplib::Server& server, const std::string& method, const std::string& pattern,
             Handler handler) {
    // Any method other than GET needs the session's CSRF token when the caller uses a cookie.
    const bool change = method != "GET";
    // The member-function pointer is copied into the lambda and applied to resources_ only after
    // authentication succeeds.
    auto guarded = [this, change, handler](const httplib::Request& request,
                                           httplib::Response& response) {
      if (authenticate(request, response, change)) {
        (resources_.*handler)(request, response);
      }
    };
    // Only the four methods used in install are dispatched; any other falls to Delete.
    if (method == "GET") {
      server.Get(pattern, guarded);
    } else if (method == "POST") {
      server.Post(pattern, guarded);
    } else if (method == "PUT") {
      server.Put(pattern, guarded);
    } else {
      server.Delete(pattern, guarded);
    }
  }

  // The administrators as stored now; nothing (after answering 503) when unreadable.
  std::optional<std::vector<WebAdmin>> admins(httplib::Response& response) {
    std::string error;
    // The store is read again on each request, so a removed administrator or token stops working
    // at once.
    std::optional<std::vector<WebAdmin>> list = loadWebAdmins(owner_.core_.store(), error);
    if (!list) {
      web::refuse(response, 503, error);
    }
    return list;
  }

  // The caller of a request: a session (whose administrator still exists; a change also
  // needs its CSRF token) or an API token. Answers 401 or 403 otherwise.
  std::optional<Caller> authenticate(const httplib::Request& request, httplib::Response& response,
                                     bool change) {
    // Admins are loaded first, so an unreadable store answers 503 even to a valid token.
    const std::optional<std::vector<WebAdmin>> list = admins(response);
    if (!list) {
      return std::nullopt;
    }
    // A token takes precedence: an invalid token gets 401 even when a valid session cookie is also
    // present.
    const std::string token = bearerToken(request);
    if (!token.empty()) {
      if (const WebAdmin* admin = adminOfToken(*list, token)) {
        // Token callers carry no session id and no csrf, and the change flag is never checked for
        // them.
        return Caller{admin->name, "", ""};
      }
      web::refuse(response, 401, "the token is not valid");
      return std::nullopt;
    }
    const std::string id = cookieValue(request, kSessionCookie);
    // An absent cookie skips the session lookup entirely.
    const std::optional<WebSession> session =
        id.empty() ? std::nullopt : owner_.sessions_.use(id, std::time(nullptr));
    // A live session whose administrator is gone is closed here, so it cannot be used again.
    if (!session || findWebAdmin(*list, session->admin) == nullptr) {
      if (session) {
        owner_.sessions_.close(id);  // its administrator was removed
      }
      web::refuse(response, 401, "log in first");
      return std::nullopt;
    }
    // A missing header reads as empty, and sameSecret always refuses an empty value.
    if (change && !sameSecret(request.get_header_value(kCsrfHeader), session->csrf)) {
      web::refuse(response, 403, std::string("a change needs the session's ") + kCsrfHeader);
      return std::nullopt;
    }
    return Caller{session->admin, id, session->csrf};
  }

  // Steps run in order: parse the body, check the lockout, load admins, compare the password, then
  // either record the failure and pause, or open a session.
  void login(const httplib::Request& request, httplib::Response& response) {
    std::string error;
    const std::optional<web::Json> body = web::parseBody(request.body, error);
    // Both fields must be strings; other fields in the body are ignored.
    if (!body || !body->contains("name") || !(*body)["name"].is_string() ||
        !body->contains("password") || !(*body)["password"].is_string()) {
      web::refuse(response, 400, "the body is {\"name\": TEXT, \"password\": TEXT}");
      return;
    }
    const std::string name = (*body)["name"].get<std::string>();
    const std::string address = request.remote_addr;
    // The lockout is checked per address and name before any hash is computed, so a locked-out
    // pair gets 429 even with the right password.
    if (!owner_.sessions_.mayTry(address, name, std::time(nullptr))) {
      web::refuse(response, 429, "too many failed logins; try again later");
      return;
    }
    const std::optional<std::vector<WebAdmin>> list = admins(response);
    if (!list) {
      return;
    }
    const WebAdmin* admin = findWebAdmin(*list, name);
    // An unknown name costs a hash too, so timing does not tell names apart.
    const bool matches =
        passwordMatches((*body)["password"].get<std::string>(),
                        admin != nullptr ? admin->passwordHash
                                         : "$y$j9T$QbN7k1Ujb0bY0W6g3Gf1f/$u0RYm9gmKbKkN1Yzx3rA9Xq"
                                           "m0r1m4v3JvH4DqXbG1mB");
    // An administrator with an empty stored hash can never log in, whatever passwordMatches
    // returned.
    if (admin == nullptr || admin->passwordHash.empty() || !matches) {
      owner_.sessions_.failed(address, name, std::time(nullptr));
      // The pause holds this request's pool thread for failedLoginDelayMs (1000 ms by default)
      // before the 401 goes out.
      std::this_thread::sleep_for(std::chrono::milliseconds(owner_.limits_.failedLoginDelayMs));
      web::refuse(response, 401, "wrong name or password");
      return;
    }
    const std::string id = owner_.sessions_.open(name, std::time(nullptr));
    // The session is looked up right after opening to obtain its csrf for the reply.
    const std::optional<WebSession> session = owner_.sessions_.use(id, std::time(nullptr));
    if (id.empty() || !session) {
      web::refuse(response, 500, "no random bytes for a session");
      return;
    }
    // Secure is left off only on plain HTTP. HttpOnly keeps the cookie from page scripts, and
    // SameSite=Strict keeps it off cross-site requests.
    response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id +
                                          "; Path=/; HttpOnly; SameSite=Strict" +
                                          (owner_.plain_ ? "" : "; Secure"));
    // The csrf is returned in the body so the page can send it back in X-CSRF-Token on changes.
    web::answer(response, 200, {{"admin", name}, {"csrf", session->csrf}});
  }

  void logout(const httplib::Request& request, httplib::Response& response) {
    // Logout counts as a change, so a cookie caller must send the CSRF header.
    const std::optional<Caller> caller = authenticate(request, response, true);
    if (!caller) {
      return;
    }
    owner_.sessions_.close(caller->sessionId);
    // The cookie is expired with the same attributes it was set with.
    response.set_header("Set-Cookie", std::string(kSessionCookie) +
                                          "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                          (owner_.plain_ ? "" : "; Secure"));
    web::answer(response, 200, {{"done", "logged out"}});
  }

  void session(const httplib::Request& request, httplib::Response& response) {
    if (const std::optional<Caller> caller = authenticate(request, response, false)) {
      // For a token caller, csrf is empty.
      web::answer(response, 200, {{"admin", caller->admin}, {"csrf", caller->csrf}});
    }
  }

  // The status events as Server-Sent Events, from after `after` (or Last-Event-ID), for
  // at most the stream's time; the client's EventSource reconnects on its own.
  void events(const httplib::Request& request, httplib::Response& response) {
    if (!owner_.core_.hasServer()) {
      web::refuse(response, 503, "no FTP server in this process");
      return;
    }
    // fetch_add returns the count before the increment. With a limit of 2, callers that see 0 and
    // 1 pass, and the third sees 2 and undoes its own increment. From here on, the release
    // callback does the decrement.
    if (streams_.fetch_add(1) >= kMaxEventStreams) {
      streams_.fetch_sub(1);
      web::refuse(response, 503, "too many event streams at once");
      return;
    }
    // Last-Event-ID wins over ?after=, so a reconnecting EventSource resumes after the last id it
    // received.
    const std::string from = request.has_header("Last-Event-ID")
                                 ? request.get_header_value("Last-Event-ID")
                                 : request.get_param_value("after");
    std::uint64_t after = 0;
    if (!from.empty()) {
      // Text that is not a number parses as 0.
      after = std::strtoull(from.c_str(), nullptr, 10);
    }
    // The deadline is fixed when the stream opens: eventStreamSeconds, 300 by default.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(owner_.limits_.eventStreamSeconds);
    // The provider lambda is not mutable and is called many times, so the last sent sequence lives
    // behind a shared pointer that every call updates.
    auto last = std::make_shared<std::uint64_t>(after);
    // The hold is dropped by the logger installed in guard, once the response is finished.
    owner_.deadlines_->hold(request.remote_addr, request.remote_port);  // sends for minutes
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, last, until](std::size_t, httplib::DataSink& sink) {
          // Checked on each call, and each call waits at most 500 ms, so the destructor's running_
          // = false ends a stream within about one slice.
          if (std::chrono::steady_clock::now() >= until || !running_.load()) {
            sink.done();
            return true;
          }
          // Waits up to 500 ms for events newer than *last; when none arrive, the loop body is
          // skipped.
          for (const StatusEvent& event : owner_.core_.registry().waitForStatusEventsAfter(
                   *last, std::chrono::milliseconds(500))) {
            // Invalid UTF-8 in the text is replaced when dumped instead of throwing.
            const web::Json data = {{"kind", channel::eventKindName(event.kind)},
                                    {"text", event.text}};
            // One SSE frame: an id line, a data line and a blank line. The id is what the browser
            // later sends back as Last-Event-ID.
            const std::string message =
                "id: " + std::to_string(event.sequence) +
                "\ndata: " + data.dump(-1, ' ', false, web::Json::error_handler_t::replace) +
                "\n\n";
            // A failed write, such as a gone client, ends the stream without advancing *last.
            if (!sink.write(message.data(), message.size())) {
              return false;
            }
            *last = event.sequence;
          }
          // Returning true asks for another call, so the stream keeps polling while the client can
          // still receive.
          return sink.is_writable();
        },
        [this](bool) { streams_.fetch_sub(1); });
  }

 public:
  // Public so that the destructor of the owner can clear it before stopping the servers.
  std::atomic<bool> running_{true};  // false: event streams end at their next slice

 private:
  WebAdminServer& owner_;
  web::Resources resources_;
  std::atomic<int> streams_{0};
};

// Sessions get the idle time and lockout from the limits. Nothing listens until start.
WebAdminServer::WebAdminServer(ServerCore& core, std::function<void()> serverChanged,
                               WebAdminLimits limits)
    : core_(core),
      serverChanged_(std::move(serverChanged)),
      limits_(limits),
      sessions_(limits.idleSeconds, limits.lockout),
      metrics_(core) {}

WebAdminServer::~WebAdminServer() {
  if (api_) {
    // Cleared first, so open event streams finish before stop() waits on the pool.
    api_->running_ = false;
  }
  if (http_) {
    // stop() comes before the joins; otherwise listen_after_bind would never return and the join
    // would block.
    http_->stop();
  }
  if (metricsHttp_) {
    metricsHttp_->stop();
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  if (metricsThread_.joinable()) {
    metricsThread_.join();
  }
}

// readTimeoutSeconds bounds each read, each write and the keep-alive wait alike.
void WebAdminServer::guard(httplib::Server& server, web::RequestDeadlines& deadlines, bool tls) {
  server.set_read_timeout(limits_.readTimeoutSeconds, 0);
  server.set_write_timeout(limits_.readTimeoutSeconds, 0);
  server.set_keep_alive_timeout(limits_.readTimeoutSeconds);
  // The server's task queue comes from the deadline watcher, sized CPPHTTPLIB_THREAD_POOL_COUNT.
  // It is captured by reference, so the watcher must outlive the server.
  server.new_task_queue = [&deadlines] {
    return deadlines.newTaskQueue(CPPHTTPLIB_THREAD_POOL_COUNT);
  };
  // Runs before any handler, login included. Unhandled lets normal routing go on, while a refusal
  // answers 403 here.
  server.set_pre_routing_handler(
      [tls](const httplib::Request& request, httplib::Response& response) {
        const std::optional<std::string> refusal = web::crossSiteRefusal(
            {request.method, request.get_header_value("Host"), request.get_header_value("Origin"),
             request.get_header_value("Sec-Fetch-Site"), tls});
        if (!refusal) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        web::refuse(response, 403, *refusal);
        return httplib::Server::HandlerResponse::Handled;
      });
  // Called once the request is read whole (or refused), before its answer is written:
  // the answer and the next request have the time from now.
  server.set_post_routing_handler(
      [tls, &deadlines](const httplib::Request& request, httplib::Response& response) {
        deadlines.restart(request.remote_addr, request.remote_port);
        addSecurityHeaders(response, tls);
      });
  // The logger runs after the response is written and stops watching the connection, which also
  // ends an event stream's hold.
  server.set_logger([&deadlines](const httplib::Request& request, const httplib::Response&) {
    deadlines.release(request.remote_addr, request.remote_port);
  });
}

bool WebAdminServer::loadCertificate(std::string& error) {
  SettingsStore& settings = core_.settings();
  // When no certificate file is set, the install folder's pair is used, and it is generated
  // through the FTPS TLS reload if either file is missing. A set certificate with no key file
  // reads the key from the same file.
  std::string certificateFile = settings.GetString(kSettingTlsCertFile);
  std::string keyFile = settings.GetString(kSettingTlsKeyFile);
  if (certificateFile.empty()) {
    const std::string folder = settings.GetString(kSettingInstallPath);
    certificateFile = folder + kCertificateFileName;
    keyFile = folder + kKeyFileName;
    if (!pathExists(certificateFile) || !pathExists(keyFile)) {
      std::string description;
      // The reload's description is discarded; only the files it leaves behind matter here.
      core_.tls().reloadKeeping(settings, description);  // makes the pair FTPS uses
    }
  } else if (keyFile.empty()) {
    keyFile = certificateFile;
  }
  return certificate_.load(certificateFile, keyFile, error);
}

bool WebAdminServer::reloadCertificate(std::string& error) {
  // Plain HTTP has no certificate, so there is nothing to reload and the result is true.
  return plain_ || loadCertificate(error);
}

bool WebAdminServer::start(std::string& error) {
  const std::string addressText = core_.settings().GetString(kSettingWebAdminAddress);
  const std::optional<SocketAddress> address = parseHostPort(addressText);
  if (!address) {
    error = "WebAdminAddress \"" + addressText + "\" is not an address and port";
    return false;
  }
  // Plain HTTP is chosen only when the setting is on and the address is loopback. Otherwise a
  // warning goes to stderr and the log, and error is cleared so the warning does not become
  // start's failure.
  plain_ = core_.settings().GetBool(kSettingWebAdminPlainHttp) && isLoopback(*address);
  if (core_.settings().GetBool(kSettingWebAdminPlainHttp) && !plain_) {
    error = "WebAdminPlainHttp is honoured on a loopback address only; " + addressText +
            " is served over HTTPS";
    std::cerr << "Vemo FTP Server: " << error << "\n";
    core_.log().append(logTimestamp() + " Web administration: " + error + "\r\n");
    error.clear();
  }
  if (plain_) {
    http_ = std::make_unique<httplib::Server>();
  } else {
    if (!loadCertificate(error)) {
      return false;
    }
    // The callback installs the loaded pair into the TLS context the server creates.
    http_ = std::make_unique<httplib::SSLServer>([this](SSL_CTX& context) {
      certificate_.install(context);
      return true;
    });
  }
  // Created before install, whose handlers capture the Api's this pointer.
  api_ = std::make_unique<Api>(*this);
  http_->set_payload_max_length(web::kMaxBodyBytes);
  api_->install(*http_);
  // For a fixed port such as 8443, bound is 8443 or -1. For port 0, port takes the value that
  // bind_to_any_port returns.
  const int bound = http_->bind_to_port(address->text(), address->port()) ? address->port() : -1;
  const int port = address->port() == 0 ? http_->bind_to_any_port(address->text()) : bound;
  if (port <= 0) {
    error = "the web administration cannot listen on " + addressText;
    return false;
  }
  port_ = static_cast<std::uint16_t>(port);
  // The deadline watcher needs the actual port, so it is created only after binding, and guard
  // runs before the accept loop starts.
  deadlines_ = std::make_unique<web::RequestDeadlines>(port_, limits_.requestSeconds);
  guard(*http_, *deadlines_, !plain_);
  // The accept loop gets its own thread, and start waits until it runs so that a later stop()
  // reaches it.
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  waitUntilListening(*http_);

  const std::string metricsText = core_.settings().GetString(kSettingMetricsAddress);
  if (!metricsText.empty()) {
    const std::optional<SocketAddress> metricsAddress = parseHostPort(metricsText);
    metricsHttp_ = std::make_unique<httplib::Server>();
    // The metrics listener accepts no request body.
    metricsHttp_->set_payload_max_length(0);
    // The metrics listener registers only /metrics, which answers without a login.
    metricsHttp_->Get("/metrics", [this](const auto&, auto& response) { api_->metrics(response); });
    int metricsPort = -1;
    // An unparsable metrics address leaves metricsPort at -1 and fails start.
    if (metricsAddress && metricsAddress->port() == 0) {
      metricsPort = metricsHttp_->bind_to_any_port(metricsAddress->text());
    } else if (metricsAddress &&
               metricsHttp_->bind_to_port(metricsAddress->text(), metricsAddress->port())) {
      metricsPort = metricsAddress->port();
    }
    if (metricsPort <= 0) {
      error = "the metrics cannot be served on " + metricsText;
      // The main listener already runs at this point. startWebAdmin then drops the object, and its
      // destructor stops that listener.
      return false;
    }
    metricsPort_ = static_cast<std::uint16_t>(metricsPort);
    metricsDeadlines_ =
        std::make_unique<web::RequestDeadlines>(metricsPort_, limits_.requestSeconds);
    guard(*metricsHttp_, *metricsDeadlines_, false);
    metricsThread_ = std::thread([this] { metricsHttp_->listen_after_bind(); });
    waitUntilListening(*metricsHttp_);
  }
  return true;
}

std::unique_ptr<WebAdminServer> startWebAdmin(ServerCore& core,
                                              std::function<void()> serverChanged) {
  // Only idleSeconds comes from the settings; the other limits keep their defaults.
  if (core.settings().GetString(kSettingWebAdminAddress).empty()) {
    return nullptr;
  }
  WebAdminLimits limits;
  limits.idleSeconds = core.settings().GetInt(kSettingWebAdminIdleSeconds);
  auto server = std::make_unique<WebAdminServer>(core, std::move(serverChanged), limits);
  std::string error;
  if (!server->start(error)) {
    std::cerr << "Vemo FTP Server: the web administration does not run: " << error << "\n";
    // Lines in the text log end with CR LF, as the other appends in this file do.
    core.log().append(logTimestamp() + " The web administration does not run: " + error + "\r\n");
    return nullptr;
  }
  core.log().append(logTimestamp() + " The web administration serves on port " +
                    std::to_string(server->port()) +
                    (server->plainHttp() ? " (plain HTTP, loopback)" : " (HTTPS)") + "\r\n");
  return server;
}

}  // namespace vemo
