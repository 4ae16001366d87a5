// LoginCache: keyed digests of verified logins, oldest first, under a lock of its own.
#include "accounts/login_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdint>

namespace vemo {
namespace {

// Each part with its length in front, so that no two different triples run together
// into the same bytes.
void appendPart(std::string& out, std::string_view part) {
  const std::uint64_t length = part.size();
  for (int shift = 0; shift < 64; shift += 8) {
    out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  out.append(part);
}

}  // namespace

LoginCache::LoginCache(std::size_t capacity) : capacity_(capacity) {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    // Without a secret key a digest could be worked back from the hash by guessing; a
    // cache that never remembers is always safe.
    key_.fill(0);
    keyMissing_ = true;
  }
}

LoginCache::~LoginCache() {
  OPENSSL_cleanse(key_.data(), key_.size());
}

LoginCache::Digest LoginCache::digestOf(std::string_view name, std::string_view password,
                                        std::string_view storedHash) const {
  std::string message;
  message.reserve(24 + name.size() + password.size() + storedHash.size());
  appendPart(message, name);
  appendPart(message, password);
  appendPart(message, storedHash);
  Digest digest{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
       &length);
  OPENSSL_cleanse(message.data(), message.size());
  return digest;
}

void LoginCache::dropExpiredLocked(Clock::time_point now, std::chrono::seconds lifetime) {
  while (!order_.empty() && (now - order_.front().added >= lifetime || order_.size() > capacity_)) {
    digests_.erase(order_.front().digest);
    order_.pop_front();
  }
}

bool LoginCache::remembers(std::string_view name, std::string_view password,
                           std::string_view storedHash, std::chrono::seconds lifetime) {
  if (lifetime <= std::chrono::seconds::zero()) {
    // Turned off: what was remembered before goes too.
    std::lock_guard hold(lock_);
    order_.clear();
    digests_.clear();
    return false;
  }
  if (keyMissing_ || capacity_ == 0) {
    return false;
  }
  const Digest digest = digestOf(name, password, storedHash);
  std::lock_guard hold(lock_);
  dropExpiredLocked(Clock::now(), lifetime);
  return digests_.count(digest) != 0;
}

void LoginCache::remember(std::string_view name, std::string_view password,
                          std::string_view storedHash, std::chrono::seconds lifetime) {
  if (keyMissing_ || capacity_ == 0 || lifetime <= std::chrono::seconds::zero()) {
    return;
  }
  const Digest digest = digestOf(name, password, storedHash);
  std::lock_guard hold(lock_);
  // Two sessions that missed at once both verify and both arrive here: keep one entry.
  if (digests_.insert(digest).second) {
    order_.push_back(Entry{digest, Clock::now()});
  }
  dropExpiredLocked(Clock::now(), lifetime);
}

std::size_t LoginCache::size() {
  std::lock_guard hold(lock_);
  return order_.size();
}

}  // namespace vemo
