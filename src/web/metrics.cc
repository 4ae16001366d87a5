// The Prometheus exposition of the server's figures.
#include "web/metrics.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <utility>

#include "core/server_core.h"
#include "core/server_status.h"
#include "ftp/tls_service.h"
#include "logs/server_counters.h"
#include "logs/transfer_log.h"
#include "net/tls_context.h"
#include "platform/version.h"

namespace vemo {
namespace {

// Builds the whole exposition in one stream, in call order. family() and sample() return *this so
// that calls chain, and each family's samples must be written right after its family() call,
// because nothing regroups lines later.
class Exposition {
 public:
  // One family: its HELP and TYPE lines, then its samples.
  Exposition& family(const char* name, const char* type, const char* help) {
    text_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    return *this;
  }
  // Prints with the stream's default six significant digits, so 0.0012345678 seconds is written as
  // 0.00123457.
  Exposition& sample(const char* name, double value, const std::string& labels = "") {
    text_ << name;
    if (!labels.empty()) {
      text_ << '{' << labels << '}';
    }
    text_ << ' ' << value << '\n';
    return *this;
  }
  // Integer counters take this overload, so a count above 2^53 keeps every digit instead of
  // passing through a double.
  Exposition& sample(const char* name, std::uint64_t value, const std::string& labels = "") {
    text_ << name;
    if (!labels.empty()) {
      text_ << '{' << labels << '}';
    }
    text_ << ' ' << value << '\n';
    return *this;
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

// A label value with \, " and line feeds escaped as the format asks.
std::string labelValue(const std::string& text) {
  // Builds the escaped copy one character at a time: a"b\c becomes a\"b\\c, and a line feed
  // becomes the two characters \n.
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The counts of events kept in memory since the start (ServerCounters).
void addEventCounters(Exposition& out, const ServerCounters& counters) {
  using Connection = ServerCounters::Connection;
  using ListenerError = ServerCounters::ListenerError;
  // The label names of both connection kinds, reused by the handshake and failure families in this
  // order: control first, then data.
  const std::pair<Connection, const char*> connections[] = {{Connection::kControl, "control"},
                                                            {Connection::kData, "data"}};
  out.family("vemo_tls_handshakes_total", "counter",
             "TLS handshakes completed, by connection and protocol version.");
  for (const auto& [connection, name] : connections) {
    // Writes one sample per connection and TLS version index. Two connections and three versions
    // give six samples, each labelled with the version's name from kTlsVersions.
    for (std::size_t v = 0; v < ServerCounters::kTlsVersions.size(); ++v) {
      out.sample("vemo_tls_handshakes_total", counters.tlsHandshakes(connection, v),
                 std::string("connection=\"") + name + "\",version=\"" +
                     std::string(ServerCounters::kTlsVersions[v]) + "\"");
    }
  }
  out.family("vemo_tls_handshake_failures_total", "counter",
             "TLS handshakes that failed, by connection.");
  for (const auto& [connection, name] : connections) {
    out.sample("vemo_tls_handshake_failures_total", counters.tlsFailures(connection),
               std::string("connection=\"") + name + "\"");
  }
  out.family("vemo_ftp_replies_total", "counter", "FTP replies sent, by code class.");
  // Reply classes 1 to 5 become the labels "1xx" to "5xx", one sample each.
  for (int codeClass = 1; codeClass <= 5; ++codeClass) {
    out.sample("vemo_ftp_replies_total", counters.replies(codeClass),
               "class=\"" + std::to_string(codeClass) + "xx\"");
  }
  out.family("vemo_listener_errors_total", "counter",
             "Failures of the FTP listener: a port that cannot be opened, no descriptor left "
             "for a waiting connection, a connection accepted without a peer.")
      .sample("vemo_listener_errors_total", counters.listenerErrors(ListenerError::kListen),
              "reason=\"listen\"")
      .sample("vemo_listener_errors_total", counters.listenerErrors(ListenerError::kDescriptors),
              "reason=\"descriptors\"")
      .sample("vemo_listener_errors_total", counters.listenerErrors(ListenerError::kAccept),
              "reason=\"accept\"");
  out.family("vemo_transfers_aborted_total", "counter",
             "Transfers that ended unfinished (reply 426: called off, cut or too slow).")
      .sample("vemo_transfers_aborted_total", counters.transfersAborted());
  out.family("vemo_bans_total", "counter",
             "Addresses put on the blacklist by an administrator (a session banned, an address "
             "added).")
      .sample("vemo_bans_total", counters.bans());
  out.family("vemo_auto_bans_total", "counter",
             "Addresses banned automatically after failed logins.")
      .sample("vemo_auto_bans_total", counters.autoBans());
}

}  // namespace

// Works in four steps. It folds the store records added since the last scrape into totals_, reads
// live sessions from the server status, probes the store and reads the ban list and TLS
// certificate, then writes every family.
std::string MetricsCollector::scrape(std::size_t webSessions, std::uint64_t slowRequestsCut) {
  Totals totals;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // visitRecords starts at the cursor left by the previous scrape and returns the next one, so
    // each record adds to totals_ once. The visitor writes totals_ directly, which is why it runs
    // under lock_.
    cursor_ = core_.store().visitRecords(cursor_, [this](const StoreRecord& record) {
      switch (record.type) {
        case kRecordConnection:
          ++totals_.connections;
          break;
        case kRecordLogin:
          ++totals_.logins;
          break;
        case kRecordLoginFailed:
          ++totals_.failedLogins;
          break;
        case kRecordDownload:
          ++totals_.filesDownloaded;
          // Adds the full 64-bit byte count, unlike recordsOf, which keeps only the low 32 bits.
          totals_.bytesDownloaded += record.bytes;
          break;
        case kRecordUpload:
          ++totals_.filesUploaded;
          totals_.bytesUploaded += record.bytes;
          break;
        // Records of any other type still move the cursor past them but count nothing.
        default:
          break;
      }
    });
    // The copy is taken before the lock is dropped, so the rest of the scrape uses a consistent
    // snapshot even if another scrape advances totals_ meanwhile.
    totals = totals_;
  }
  std::uint64_t connected = 0;
  std::uint64_t loggedIn = 0;
  std::uint64_t downloading = 0;
  std::uint64_t uploading = 0;
  bool running = false;
  // Without a server, the up gauge and every session and transfer gauge stay at 0.
  if (core_.hasServer()) {
    const ServerStatus status = serverStatus(core_);
    running = status.running;
    for (const SessionStatus& session : status.sessions) {
      (session.loggedIn ? loggedIn : connected) += 1;
      downloading += session.activity == SessionActivity::kDownloading ? 1 : 0;
      uploading += session.activity == SessionActivity::kUploading ? 1 : 0;
    }
  }
  // Only the health() call is timed, on the steady clock, as seconds in a double: 3 ms becomes
  // 0.003.
  const auto probeStart = std::chrono::steady_clock::now();
  const StoreHealth health = core_.store().health();
  const double probeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - probeStart).count();
  const std::uint64_t blacklisted = core_.accounts().banList().size();
  const std::shared_ptr<const TlsContext> tls = core_.tls().context();
  // Without a loaded context, or when notAfter() is 0 or below, this gives 0, which is the
  // documented "none loaded" value.
  const std::uint64_t certificateEnd =
      tls && tls->notAfter() > 0 ? static_cast<std::uint64_t>(tls->notAfter()) : 0;

  Exposition out;
  // A constant 1 whose only information is the escaped version label.
  out.family("vemo_build_info", "gauge", "The server's version.")
      .sample("vemo_build_info", std::uint64_t{1},
              "version=\"" + labelValue(kProductVersion) + "\"");
  out.family("vemo_ftp_server_up", "gauge", "1 while the FTP server listens.")
      .sample("vemo_ftp_server_up", std::uint64_t{running ? 1u : 0u});
  out.family("vemo_sessions", "gauge", "FTP sessions now, by state.")
      .sample("vemo_sessions", connected, "state=\"connected\"")
      .sample("vemo_sessions", loggedIn, "state=\"logged_in\"");
  out.family("vemo_transfers_active", "gauge", "Sessions moving a file now, by direction.")
      .sample("vemo_transfers_active", downloading, "direction=\"download\"")
      .sample("vemo_transfers_active", uploading, "direction=\"upload\"");
  out.family("vemo_connections_total", "counter", "Control connections accepted.")
      .sample("vemo_connections_total", totals.connections);
  out.family("vemo_logins_total", "counter", "FTP logins, by result.")
      .sample("vemo_logins_total", totals.logins, "result=\"ok\"")
      .sample("vemo_logins_total", totals.failedLogins, "result=\"failed\"");
  out.family("vemo_transfer_bytes_total", "counter", "File bytes moved whole, by direction.")
      .sample("vemo_transfer_bytes_total", totals.bytesDownloaded, "direction=\"download\"")
      .sample("vemo_transfer_bytes_total", totals.bytesUploaded, "direction=\"upload\"");
  out.family("vemo_transfer_files_total", "counter", "Files moved whole, by direction.")
      .sample("vemo_transfer_files_total", totals.filesDownloaded, "direction=\"download\"")
      .sample("vemo_transfer_files_total", totals.filesUploaded, "direction=\"upload\"");
  out.family("vemo_blacklist_entries", "gauge", "Addresses on the blacklist (bans for good).")
      .sample("vemo_blacklist_entries", blacklisted);
  // The store's kind goes through labelValue like every label taken from outside this file.
  out.family("vemo_store_up", "gauge", "1 while the store can be written.")
      .sample("vemo_store_up", std::uint64_t{health.reachable ? 1u : 0u},
              "kind=\"" + labelValue(core_.store().kind()) + "\"");
  out.family("vemo_store_queued_writes", "gauge", "Records and totals waiting for the store.")
      .sample("vemo_store_queued_writes", health.queued);
  out.family("vemo_store_health_check_seconds", "gauge",
             "How long asking the store for its health took at this scrape.")
      .sample("vemo_store_health_check_seconds", probeSeconds);
  out.family("vemo_tls_certificate_expiry_timestamp_seconds", "gauge",
             "When the TLS certificate in use stops being valid; 0 while none is loaded.")
      .sample("vemo_tls_certificate_expiry_timestamp_seconds", certificateEnd);
  out.family("vemo_web_sessions", "gauge", "Web administration sessions.")
      .sample("vemo_web_sessions", static_cast<std::uint64_t>(webSessions));
  out.family("vemo_web_slow_requests_cut_total", "counter",
             "Web administration connections cut for a request that did not arrive in time.")
      .sample("vemo_web_slow_requests_cut_total", slowRequestsCut);
  // The event counters come last, after every store-derived and live family.
  addEventCounters(out, core_.counters());
  return out.text();
}

}  // namespace vemo
