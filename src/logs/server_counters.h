// ServerCounters: counts of events that leave no record in the store (TLS handshakes,
// replies, listener errors, aborted transfers, bans), for the metrics. Each is counted
// where it happens, by the thread it happens on, as a relaxed atomic add: no lock, and
// nothing a session waits for. They count from the core's start (Prometheus sees a
// restart as a counter reset).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vemo {

class ServerCounters {
 public:
  enum class Connection { kControl, kData };
  enum class ListenerError { kListen, kDescriptors, kAccept };
  // The TLS versions a handshake is counted under; anything else (older, newer) is "other".
  static constexpr std::array<std::string_view, 3> kTlsVersions = {"TLSv1.2", "TLSv1.3", "other"};

  void tlsHandshake(Connection connection, std::string_view version) {
    std::size_t index = kTlsVersions.size() - 1;
    for (std::size_t i = 0; i + 1 < kTlsVersions.size(); ++i) {
      index = version == kTlsVersions[i] ? i : index;
    }
    add(tlsHandshakes_[slot(connection)][index]);
  }
  void tlsFailure(Connection connection) { add(tlsFailures_[slot(connection)]); }
  // A reply sent with `code` (counted by its class, 1xx to 5xx; others are not counted).
  void reply(int code) {
    if (code >= 100 && code < 600) {
      add(replies_[static_cast<std::size_t>(code / 100 - 1)]);
    }
  }
  void listenerError(ListenerError error) { add(listenerErrors_[static_cast<std::size_t>(error)]); }
  void transferAborted() { add(transfersAborted_); }
  void ban() { add(bans_); }
  void autoBan() { add(autoBans_); }

  std::uint64_t tlsHandshakes(Connection connection, std::size_t version) const {
    return tlsHandshakes_[slot(connection)][version].load(std::memory_order_relaxed);
  }
  std::uint64_t tlsFailures(Connection connection) const {
    return tlsFailures_[slot(connection)].load(std::memory_order_relaxed);
  }
  // `codeClass` 1 to 5.
  std::uint64_t replies(int codeClass) const {
    return replies_[static_cast<std::size_t>(codeClass - 1)].load(std::memory_order_relaxed);
  }
  std::uint64_t listenerErrors(ListenerError error) const {
    return listenerErrors_[static_cast<std::size_t>(error)].load(std::memory_order_relaxed);
  }
  std::uint64_t transfersAborted() const {
    return transfersAborted_.load(std::memory_order_relaxed);
  }
  std::uint64_t bans() const { return bans_.load(std::memory_order_relaxed); }
  std::uint64_t autoBans() const { return autoBans_.load(std::memory_order_relaxed); }

 private:
  using Counter = std::atomic<std::uint64_t>;
  static void add(Counter& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
  static std::size_t slot(Connection connection) { return connection == Connection::kData ? 1 : 0; }

  std::array<std::array<Counter, kTlsVersions.size()>, 2> tlsHandshakes_{};
  std::array<Counter, 2> tlsFailures_{};
  std::array<Counter, 5> replies_{};
  std::array<Counter, 3> listenerErrors_{};
  Counter transfersAborted_{0};
  Counter bans_{0};
  Counter autoBans_{0};
};

}  // namespace vemo
