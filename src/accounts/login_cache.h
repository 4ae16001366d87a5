// LoginCache: the (account, password) pairs verified against a password hash lately, so
// that a client logging in again and again pays for the hash once. Only a keyed hash of
// each pair is kept (HMAC-SHA256 under a key drawn at random when the cache is made and
// never stored), covering the name, the password and the stored hash: a changed password
// or a replaced account misses by itself. Entries live as long as the caller says
// ("LoginCacheSeconds") and their number is bounded; only successful verifications go in.
// Its own lock, taken with no other held.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace vemo {

class LoginCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 4096;

  using Clock = std::chrono::steady_clock;

  explicit LoginCache(std::size_t capacity = kDefaultCapacity);
  LoginCache(const LoginCache&) = delete;
  LoginCache& operator=(const LoginCache&) = delete;
  ~LoginCache();

  // True when this pair was verified against `storedHash` less than `lifetime` ago (never
  // for a lifetime of 0).
  bool remembers(std::string_view name, std::string_view password, std::string_view storedHash,
                 std::chrono::seconds lifetime);
  // Records a successful verification (not at all for a lifetime of 0).
  void remember(std::string_view name, std::string_view password, std::string_view storedHash,
                std::chrono::seconds lifetime);

  std::size_t size();

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    Digest digest;
    Clock::time_point added;
  };

  Digest digestOf(std::string_view name, std::string_view password,
                  std::string_view storedHash) const;
  void dropExpiredLocked(Clock::time_point now, std::chrono::seconds lifetime);

  const std::size_t capacity_;
  std::array<unsigned char, 32> key_{};  // set once in the constructor
  bool keyMissing_ = false;              // no random key could be drawn: remember nothing
  std::mutex lock_;                      // guards the two below
  std::deque<Entry> order_;              // oldest first
  std::set<Digest> digests_;             // those of `order_`
};

}  // namespace vemo
