// Password hashes through libxcrypt; comparisons in constant time through OpenSSL.
#include "accounts/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <memory>

namespace vemo {
namespace {

constexpr char kHashPrefix[] = "$y$";

bool holdsNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Equal lengths are not required: the digests are compared, so the time taken tells
// nothing of where or whether two texts differ.
bool sameText(std::string_view a, std::string_view b) {
  unsigned char digestA[SHA256_DIGEST_LENGTH];
  unsigned char digestB[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), digestA);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), digestB);
  return CRYPTO_memcmp(digestA, digestB, sizeof digestA) == 0;
}

}  // namespace

bool isPasswordHash(std::string_view text) {
  // Every scheme but the oldest DES starts with '$'; a two-letter "setting" of DES is too
  // easily a real password to be taken for a hash.
  if (text.size() < 3 || text[0] != '$' || holdsNul(text)) {
    return false;
  }
  const std::string setting(text);
  const int state = crypt_checksalt(setting.c_str());
  return state == CRYPT_SALT_OK || state == CRYPT_SALT_METHOD_LEGACY;
}

std::optional<std::string> hashPassword(std::string_view password, int cost) {
  if (holdsNul(password) || cost < kPasswordHashCostLeast || cost > kPasswordHashCostMost) {
    return std::nullopt;
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(kHashPrefix, static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    return std::nullopt;
  }
  const std::string text(password);
  // crypt_data is some 32 KiB: too large for a session thread's stack.
  const auto work = std::make_unique<crypt_data>();
  const char* hash = crypt_r(text.c_str(), setting, work.get());
  if (hash == nullptr || hash[0] == '*') {
    return std::nullopt;
  }
  return std::string(hash);
}

bool passwordMatches(std::string_view password, std::string_view stored) {
  if (!isPasswordHash(stored)) {
    return sameText(password, stored);
  }
  if (holdsNul(password)) {
    return false;  // crypt_r would see only the part before it
  }
  const std::string text(password);
  const std::string setting(stored);
  const auto work = std::make_unique<crypt_data>();
  const char* hash = crypt_r(text.c_str(), setting.c_str(), work.get());
  // A failure is "*0" or "*1", never equal to a stored hash, but say so plainly.
  if (hash == nullptr || hash[0] == '*') {
    return false;
  }
  return sameText(hash, stored);
}

}  // namespace vemo
