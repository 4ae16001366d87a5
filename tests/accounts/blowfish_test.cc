// Blowfish against published test vectors, as words and as little-endian byte blocks.
#include "accounts/blowfish.h"
#include "accounts/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace vemo {
namespace {

using test::fromHex;
using test::toHex;

// Published vectors write each half big-endian; the accounts file stores it little-endian.
std::string swapHalves(std::string block) {
  // Reverses the bytes of each 4-byte word, so bytes 01 23 45 67 become 67 45 23 01; a tail
  // shorter than four bytes fails the `at + 4 <= size` test and is left as it is.
  for (std::size_t at = 0; at + 4 <= block.size(); at += 4) {
    std::swap(block[at], block[at + 3]);
    std::swap(block[at + 1], block[at + 2]);
  }
  return block;
}

// One published vector: a key and a single 64-bit block held as two 32-bit halves, before and
// after enciphering.
struct Vector {
  const char* key;  // hex, or text when `textKey`
  bool textKey;
  std::uint32_t plainLeft, plainRight, cipherLeft, cipherRight;
};

// Each hex key is eight bytes; the last row instead uses its 26 characters as the key.
constexpr Vector kVectors[] = {
    {"0000000000000000", false, 0x00000000, 0x00000000, 0x4EF99745, 0x6198DD78},
    {"FFFFFFFFFFFFFFFF", false, 0xFFFFFFFF, 0xFFFFFFFF, 0x51866FD5, 0xB85ECB8A},
    {"3000000000000000", false, 0x10000000, 0x00000001, 0x7D856F9A, 0x613063F2},
    {"0123456789ABCDEF", false, 0x11111111, 0x11111111, 0x61F9C380, 0x2281B096},
    {"FEDCBA9876543210", false, 0x01234567, 0x89ABCDEF, 0x0ACEAB0F, 0xC6A0A28D},
    {"7CA110454A1A6E57", false, 0x01A1D6D0, 0x39776742, 0x59C68245, 0xEB05282B},
    {"abcdefghijklmnopqrstuvwxyz", true, 0x424C4F57, 0x46495348, 0x324ED0FE, 0xF413A203},
};

// Hex keys go through fromHex, which turns 16 hex digits into 8 raw bytes.
std::string keyOf(const Vector& v) {
  return v.textKey ? std::string(v.key) : fromHex(v.key);
}

TEST(BlowfishTest, PublishedVectorsEncipherAndDecipher) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    Blowfish cipher(keyOf(v));
    std::uint32_t left = v.plainLeft;
    std::uint32_t right = v.plainRight;
    // Both calls work in place on the two halves, so deciphering right after enciphering must give
    // back the plain halves.
    cipher.encryptBlock(left, right);
    EXPECT_EQ(left, v.cipherLeft);
    EXPECT_EQ(right, v.cipherRight);
    cipher.decryptBlock(left, right);
    EXPECT_EQ(left, v.plainLeft);
    EXPECT_EQ(right, v.plainRight);
  }
}

TEST(BlowfishTest, EcbBlocksHoldLittleEndianHalves) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.key);
    char plainHex[17];
    char cipherHex[17];
    // Each half is printed as eight uppercase hex digits, 16 in all plus the terminator, which
    // fills the 17-byte buffers exactly; 0x01234567 and 0x89ABCDEF give "0123456789ABCDEF".
    std::snprintf(plainHex, sizeof plainHex, "%08X%08X", v.plainLeft, v.plainRight);
    std::snprintf(cipherHex, sizeof cipherHex, "%08X%08X", v.cipherLeft, v.cipherRight);
    const std::string plain = swapHalves(fromHex(plainHex));
    const std::string expected = swapHalves(fromHex(cipherHex));
    Blowfish cipher(keyOf(v));
    // Two blocks plus a 3-byte tail that ECB leaves alone.
    const std::string data = plain + plain + "xyz";
    const std::string enciphered = cipher.encryptEcb(data);
    // Comparing as hex makes a failure print readable bytes instead of raw binary.
    EXPECT_EQ(toHex(enciphered), toHex(expected + expected + "xyz"));
    EXPECT_EQ(cipher.decryptEcb(enciphered), data);
  }
}

}  // namespace
}  // namespace vemo
