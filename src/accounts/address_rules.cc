// An account's allowed and denied addresses.
#include "accounts/address_rules.h"

#include <optional>

#include "net/address_blocks.h"
#include "net/socket_address.h"

namespace vemo {

bool addressAdmitted(const Account& account, const std::string& ip) {
  if (account.allowedAddresses.empty() && account.deniedAddresses.empty()) {
    return true;
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(ip);
  if (!address) {
    return false;
  }
  // The lists were checked when they were stored; one that cannot be read (a file edited
  // by hand) admits no one rather than everyone.
  const std::optional<AddressBlocks> denied = AddressBlocks::parse(account.deniedAddresses);
  const std::optional<AddressBlocks> allowed = AddressBlocks::parse(account.allowedAddresses);
  if (!denied || !allowed || denied->contains(*address)) {
    return false;
  }
  return allowed->empty() || allowed->contains(*address);
}

std::string addressRulesProblem(std::string_view text) {
  std::string problem;
  if (!AddressBlocks::parse(text, &problem)) {
    return problem.empty() ? "not a list of addresses and CIDR blocks" : problem;
  }
  return "";
}

}  // namespace vemo
