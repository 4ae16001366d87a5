// AddressBlocks: parsing of an address list and the prefix match.
#include "net/address_blocks.h"

#include <algorithm>
#include <charconv>

namespace vemo {
namespace {

// The count is checked before each further entry is parsed, so exactly 256 entries pass and a
// 257th fails even when it is well formed.
constexpr std::size_t kMaxEntries = 256;
// The prefix of the IPv4-mapped IPv6 addresses (::ffff:0:0/96).
constexpr int kMappedPrefix = 96;

// Quotes at most 64 bytes of the entry and puts "..." inside the closing quote when the entry was
// longer, so an error about a huge entry stays short.
std::string shownEntry(std::string_view entry) {
  return "\"" + std::string(entry.substr(0, 64)) + (entry.size() > 64 ? "...\"" : "\"");
}

}  // namespace

std::optional<AddressBlocks> AddressBlocks::parse(std::string_view text, std::string* problem) {
  auto fail = [problem](std::string why) -> std::optional<AddressBlocks> {
    if (problem != nullptr) {
      *problem = std::move(why);
    }
    return std::nullopt;
  };
  AddressBlocks list;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ',' || text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    std::size_t end = text.find_first_of(", \t", at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view entry = text.substr(at, end - at);
    at = end;
    if (list.blocks_.size() == kMaxEntries) {
      return fail("more than " + std::to_string(kMaxEntries) + " entries");
    }
    const std::size_t slash = entry.find('/');
    // With no slash, find gives npos and substr takes the whole entry as the address.
    const std::string_view addressText = entry.substr(0, slash);
    const std::optional<SocketAddress> address = SocketAddress::parse(addressText);
    if (!address) {
      return fail(shownEntry(entry) + " is not a numeric IPv4 or IPv6 address");
    }
    const bool writtenIpv6 = addressText.find(':') != std::string_view::npos;
    const int most = writtenIpv6 ? 128 : 32;
    int prefix = most;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      const auto [stop, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
      // More than three digits is refused outright ("0032"), while "032" passes as 32; from_chars
      // must also use up every digit.
      if (digits.empty() || digits.size() > 3 || error != std::errc() ||
          stop != digits.data() + digits.size() || prefix < 0 || prefix > most) {
        return fail(shownEntry(entry) + " has no prefix length from 0 to " + std::to_string(most));
      }
    }
    Block block;
    block.family = address->family();
    if (block.family == AF_INET) {
      if (writtenIpv6) {
        // An IPv4-mapped block: the IPv4 block it stands for.
        if (prefix < kMappedPrefix) {
          return fail(shownEntry(entry) +
                      " is an IPv4-mapped block shorter than /96: write the IPv4 blocks instead");
        }
        prefix -= kMappedPrefix;
      }
      const auto bytes = *address->ipv4Bytes();
      std::copy(bytes.begin(), bytes.end(), block.bytes.begin());
    } else {
      block.bytes = *address->ipv6Bytes();
    }
    block.prefix = prefix;
    list.blocks_.push_back(block);
  }
  return list;
}

bool AddressBlocks::matches(const Block& block, const std::array<std::uint8_t, 16>& bytes) {
  int bits = block.prefix;
  // Compares whole bytes while 8 or more bits remain, then masks the leftover high bits. Prefix 20
  // compares bytes 0 and 1 whole and the top 4 bits of byte 2 (mask 0xF0). Prefix 0 compares
  // nothing and matches every address.
  for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
    const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
    if ((block.bytes[i] & mask) != (bytes[i] & mask)) {
      return false;
    }
  }
  return true;
}

bool AddressBlocks::contains(const SocketAddress& address) const {
  std::array<std::uint8_t, 16> bytes{};
  if (const auto v4 = address.ipv4Bytes()) {
    std::copy(v4->begin(), v4->end(), bytes.begin());
  } else if (const auto v6 = address.ipv6Bytes()) {
    bytes = *v6;
  } else {
    // An address that is neither IPv4 nor IPv6 is in no block.
    return false;
  }
  return std::any_of(blocks_.begin(), blocks_.end(), [&](const Block& block) {
    // Families must agree, so an IPv4 block's four bytes are never compared with the first bytes
    // of an IPv6 address.
    return block.family == address.family() && matches(block, bytes);
  });
}

}  // namespace vemo
