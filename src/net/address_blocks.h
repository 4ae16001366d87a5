// AddressBlocks: a list of addresses and CIDR blocks, IPv4 and IPv6 ("192.0.2.10,
// 10.0.0.0/8, 2001:db8::/32"), and whether an address falls in one of them. The PROXY
// protocol trusts a header only from the balancers such a list names. IPv4 clients of a
// dual-stack socket arrive as IPv4-mapped IPv6 addresses, which SocketAddress holds as
// IPv4: an entry written in the mapped form (::ffff:10.0.0.0/104) is taken as the IPv4
// block it stands for, so either spelling matches either arrival.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket_address.h"

namespace vemo {

class AddressBlocks {
 public:
  AddressBlocks() = default;

  // Entries separated by commas and/or blanks; an empty text is an empty list. Empty
  // with the first problem in `problem` when an entry is not a numeric address with an
  // optional prefix length of its family (at most 256 entries).
  static std::optional<AddressBlocks> parse(std::string_view text, std::string* problem = nullptr);

  bool empty() const { return blocks_.empty(); }
  bool contains(const SocketAddress& address) const;

 private:
  struct Block {
    int family = 0;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    int prefix = 0;                        // bits that must match
  };
  static bool matches(const Block& block, const std::array<std::uint8_t, 16>& bytes);

  std::vector<Block> blocks_;
};

}  // namespace vemo
