// Blowfish cipher: key schedule, block encipher/decipher, and ECB over byte strings.
#include "accounts/blowfish.h"

#include <cstddef>
#include <utility>

#include "accounts/blowfish_tables.h"

namespace vemo {

namespace {

// Implements the Blowfish cipher. The constructor mixes the key into P-array and S-box copies of
// the initial tables. encryptBlock and decryptBlock run the rounds through f, and the ECB methods
// apply them to each whole 8-byte piece of a string, read as two little-endian words.
constexpr std::size_t kRounds = 16;
// Longer keys are cut to this many bytes before the schedule.
constexpr std::size_t kMaxKeyBytes = 72;

std::uint32_t loadLittleEndian(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

void storeLittleEndian(std::uint32_t value, char* bytes) {
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

Blowfish::Blowfish(std::string_view key)
    : p_(blowfish_tables::kInitialP), s_(blowfish_tables::kInitialS) {
  if (key.size() > kMaxKeyBytes) {
    key = key.substr(0, kMaxKeyBytes);
  }
  if (!key.empty()) {
    std::size_t at = 0;
    for (auto& entry : p_) {
      std::uint32_t word = 0;
      for (int i = 0; i < 4; ++i) {
        // Key words are built first byte highest, unlike the data words, and the key wraps around:
        // a 3-byte key "abc" gives the words a,b,c,a then b,c,a,b.
        word = (word << 8) | static_cast<unsigned char>(key[at]);
        at = (at + 1) % key.size();
      }
      entry ^= word;
    }
  }
  // The schedule enciphers an all-zero block and chains each result into the next, replacing P and
  // then S-box entries two at a time, so each block is enciphered with the entries already
  // replaced.
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (std::size_t i = 0; i < p_.size(); i += 2) {
    encryptBlock(left, right);
    p_[i] = left;
    p_[i + 1] = right;
  }
  for (auto& box : s_) {
    for (std::size_t i = 0; i < box.size(); i += 2) {
      encryptBlock(left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }
}

std::uint32_t Blowfish::f(std::uint32_t x) const {
  const std::uint32_t a = s_[0][(x >> 24) & 0xFF];
  const std::uint32_t b = s_[1][(x >> 16) & 0xFF];
  const std::uint32_t c = s_[2][(x >> 8) & 0xFF];
  const std::uint32_t d = s_[3][x & 0xFF];
  return ((a + b) ^ c) + d;
}

void Blowfish::encryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (std::size_t i = 0; i < kRounds; ++i) {
    l ^= p_[i];
    r ^= f(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[kRounds];
  l ^= p_[kRounds + 1];
  left = l;
  right = r;
}

void Blowfish::decryptBlock(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left;
  std::uint32_t r = right;
  // Runs the encryption rounds with the P entries in reverse, 17 down to 2; entries 1 and 0 are
  // applied after the last swap is undone.
  for (std::size_t i = kRounds + 1; i > 1; --i) {
    l ^= p_[i];
    r ^= f(l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p_[1];
  l ^= p_[0];
  left = l;
  right = r;
}

std::string Blowfish::encryptEcb(std::string_view data) const {
  std::string out(data);
  // A tail shorter than 8 bytes is copied through unchanged; encryptAccountsImage pads so that
  // none is left.
  for (std::size_t at = 0; at + 8 <= out.size(); at += 8) {
    std::uint32_t left = loadLittleEndian(&out[at]);
    std::uint32_t right = loadLittleEndian(&out[at + 4]);
    encryptBlock(left, right);
    storeLittleEndian(left, &out[at]);
    storeLittleEndian(right, &out[at + 4]);
  }
  return out;
}

std::string Blowfish::decryptEcb(std::string_view data) const {
  std::string out(data);
  for (std::size_t at = 0; at + 8 <= out.size(); at += 8) {
    std::uint32_t left = loadLittleEndian(&out[at]);
    std::uint32_t right = loadLittleEndian(&out[at + 4]);
    decryptBlock(left, right);
    storeLittleEndian(left, &out[at]);
    storeLittleEndian(right, &out[at + 4]);
  }
  return out;
}

}  // namespace vemo
