// TlsSessionOwners: which logged-in account, from which client address, each TLS session
// token belongs to. A token is the random value a control connection stamps into the
// session tickets (and cached sessions) it hands out; the client cannot read or change
// it. A data connection that resumes a session of another control connection is let in
// when that session's token is bound here to the same account and the same address:
// clients such as rclone share one session cache between parallel control connections.
//
// Tokens are bound only at a successful login, so an unauthenticated client cannot fill
// the table. It is bounded: an entry lives as long as the session may be resumed, and the
// least recently bound entry gives way when the table is full. A control connection's
// own tokens never depend on the table (see DataProtection).
//
// A client's session cache may hand a data connection the session of a sibling control
// connection that has finished its handshake but not yet its login. Such a token is
// pending (a separate, bounded set, left when its connection logs in or ends), and a
// data connection from the same address waits a moment for that login.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vemo {

class TlsSessionOwners {
 public:
  static constexpr std::size_t kDefaultCapacity = 16384;
  static constexpr std::size_t kPendingCapacity = 4096;

  // `clock` gives monotonic milliseconds (the platform clock by default).
  explicit TlsSessionOwners(std::size_t capacity = kDefaultCapacity,
                            std::uint64_t lifetimeMs = kDefaultLifetimeMs,
                            std::function<std::uint64_t()> clock = {});

  // A control connection from `address` finished its handshake with token `token`.
  void open(const std::string& token, const std::string& address);
  // That control connection ended.
  void close(const std::string& token);
  // A login of `account` from `address` on a control connection whose TLS session holds
  // `tokens`: the first is the connection's own (bound anew), the others are sessions it
  // resumed (bound only when nobody holds them yet).
  void bind(const std::vector<std::string>& tokens, const std::string& account,
            const std::string& address);
  // True when `token` is bound, unexpired, to `account` from `address`. While the token
  // is pending from `address`, waits up to `waitMs` for its login, as long as
  // `keepGoing` (asked every 100 ms) answers true.
  bool owns(const std::string& token, const std::string& account, const std::string& address,
            int waitMs = 0, const std::function<bool()>& keepGoing = {});
  std::size_t size();

 private:
  static constexpr std::uint64_t kDefaultLifetimeMs = 24ull * 60 * 60 * 1000;

  struct Owner {
    std::string account;
    std::string address;
    std::uint64_t expiresAt = 0;
    std::list<std::string>::iterator place;  // in order_
  };

  void bindLocked(const std::string& token, const std::string& account, const std::string& address,
                  bool replace, std::uint64_t now);
  void dropExpiredLocked(std::uint64_t now);

  const std::size_t capacity_;
  const std::uint64_t lifetimeMs_;
  const std::function<std::uint64_t()> clock_;
  std::mutex lock_;                  // guards order_, owners_ and pending_; a leaf
  std::condition_variable changed_;  // a pending token was bound or closed
  std::list<std::string> order_;     // tokens, least recently bound first
  std::unordered_map<std::string, Owner> owners_;
  std::unordered_map<std::string, std::string> pending_;  // token -> address
};

}  // namespace vemo
