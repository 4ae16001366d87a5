// Blowfish: the published 64-bit block cipher (16 rounds, pi-derived tables), used in
// ECB mode by the accounts file. Blocks hold their two halves as little-endian words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

class Blowfish {
 public:
  // The key bytes are used cyclically; only the first 72 can reach the P-array, so
  // longer keys are cut there. An empty key leaves the pi tables unkeyed.
  explicit Blowfish(std::string_view key);

  void encryptBlock(std::uint32_t& left, std::uint32_t& right) const;
  void decryptBlock(std::uint32_t& left, std::uint32_t& right) const;

  // ECB over whole 8-byte blocks, halves read and stored little-endian; a trailing
  // part shorter than a block is left as it is.
  std::string encryptEcb(std::string_view data) const;
  std::string decryptEcb(std::string_view data) const;

 private:
  std::uint32_t f(std::uint32_t x) const;

  std::array<std::uint32_t, 18> p_{};
  std::array<std::array<std::uint32_t, 256>, 4> s_{};
};

}  // namespace vemo
