// MetricsCollector: the server's figures in the Prometheus text format (version 0.0.4).
// Counters of logins, connections, bytes and files come from the store's records, read
// on from where the last scrape stopped, so they count every record once and survive a
// restart as the records do; gauges (sessions by state, the blacklist, auto-bans, the
// store's reachability and the time its health check takes, whether the FTP server runs)
// are read at the scrape.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vemo {

class ServerCore;

class MetricsCollector {
 public:
  explicit MetricsCollector(ServerCore& core) : core_(core) {}

  // The whole exposition, read now. `webSessions`: the web administration's sessions;
  // `slowRequestsCut`: its connections cut for a late request.
  std::string scrape(std::size_t webSessions, std::uint64_t slowRequestsCut = 0);

 private:
  struct Totals {
    std::uint64_t connections = 0;
    std::uint64_t logins = 0;
    std::uint64_t failedLogins = 0;
    std::uint64_t bytesDownloaded = 0;
    std::uint64_t filesDownloaded = 0;
    std::uint64_t bytesUploaded = 0;
    std::uint64_t filesUploaded = 0;
  };

  ServerCore& core_;
  std::mutex lock_;  // guards cursor_ and totals_ (one scrape reads the records at a time)
  std::uint64_t cursor_ = 0;
  Totals totals_;
};

}  // namespace vemo
