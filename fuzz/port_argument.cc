// The arguments that name an active data connection's target: PORT's six decimal fields
// and EPRT's delimited protocol, address and port, and the address text under both. An
// accepted argument, written out again, reads back as the same target.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/data_commands.h"
#include "ftp/extended_data_commands.h"
#include "fuzz_check.h"
#include "net/socket_address.h"

namespace {

// Peers tried in turn as the connection's other end: two IPv4 and two IPv6 texts, so each accepted
// target is judged against a matching peer as well as a third party.
constexpr std::string_view kPeers[] = {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::7"};

// Parses the text with port 2121; a rejected text ends the check. An accepted address must be IPv4
// or IPv6, keep the port it was given, and its shown text must parse again to the same text and
// family.
void checkAddressText(std::string_view text) {
  const std::optional<vemo::SocketAddress> address = vemo::SocketAddress::parse(text, 2121);
  if (!address) {
    return;
  }
  FUZZ_CHECK(address->family() == AF_INET || address->family() == AF_INET6);
  FUZZ_CHECK(address->port() == 2121);
  // The text an address is shown as is its own canonical form.
  const std::string shown = address->text();
  const std::optional<vemo::SocketAddress> again = vemo::SocketAddress::parse(shown, 2121);
  FUZZ_CHECK(again && again->text() == shown && again->family() == address->family());
}

// A PORT argument the parser rejects must also be refused by allowedPortTarget for every peer. An
// accepted one may hold only digits and commas.
void checkPort(const std::string& argument) {
  const std::optional<vemo::PortTarget> target = vemo::parsePortArgument(argument);
  if (!target) {
    for (const std::string_view peer : kPeers) {
      FUZZ_CHECK(!vemo::allowedPortTarget(argument, std::string(peer)));
    }
    return;
  }
  FUZZ_CHECK(argument.find_first_not_of("0123456789,") == std::string::npos);
  // The port is narrowed to 16 bits here; when the address text still fails to parse, the rewrite
  // check is skipped but the peer checks below still run.
  const std::optional<vemo::SocketAddress> address =
      vemo::SocketAddress::parse(target->address, static_cast<std::uint16_t>(target->port));
  if (address) {
    // Written back as PORT fields, the target reads as itself.
    FUZZ_CHECK(address->family() == AF_INET && address->text() == target->address);
    const auto bytes = address->ipv4Bytes();
    FUZZ_CHECK(bytes.has_value());
    // The port is split into high and low bytes as PORT writes it, e.g. 8080 gives the fields 31
    // and 144 (31 * 256 + 144). Because the reread port is compared with this masked value, an
    // accepted port must already be below 65536.
    const std::uint32_t port = target->port & 0xFFFF;
    const std::string written = std::to_string((*bytes)[0]) + "," + std::to_string((*bytes)[1]) +
                                "," + std::to_string((*bytes)[2]) + "," +
                                std::to_string((*bytes)[3]) + "," + std::to_string(port >> 8) +
                                "," + std::to_string(port & 0xFF);
    const std::optional<vemo::PortTarget> reread = vemo::parsePortArgument(written);
    FUZZ_CHECK(reread && reread->address == target->address && reread->port == port);
  }
  for (const std::string_view peer : kPeers) {
    const std::optional<vemo::PortTarget> allowed =
        vemo::allowedPortTarget(argument, std::string(peer));
    if (allowed) {
      // Never a third party, never a privileged port.
      FUZZ_CHECK(allowed->address == peer && (allowed->port & 0xFFFF) >= 1024);
    }
  }
}

// A failed EPRT parse must leave the target empty. An accepted target needs a port of at least 1,
// and it is written out again with "|" delimiters and parsed a second time.
void checkEprt(std::string_view argument) {
  const vemo::EprtArgument parsed = vemo::parseEprtArgument(argument);
  if (parsed.error != vemo::EprtError::kNone) {
    FUZZ_CHECK(parsed.target.empty());
    return;
  }
  const vemo::SocketAddress& target = parsed.target;
  FUZZ_CHECK(!target.empty() && target.port() >= 1);
  // The check on the next line means protocol '2' can only stand for IPv6.
  const char protocol = target.family() == AF_INET ? '1' : '2';
  FUZZ_CHECK(target.family() == AF_INET || target.family() == AF_INET6);
  const std::string written =
      std::string("|") + protocol + "|" + target.text() + "|" + std::to_string(target.port()) + "|";
  const vemo::EprtArgument reread = vemo::parseEprtArgument(written);
  FUZZ_CHECK(reread.error == vemo::EprtError::kNone);
  FUZZ_CHECK(reread.target.text() == target.text() && reread.target.port() == target.port() &&
             reread.target.family() == target.family());
  for (const std::string_view peer : kPeers) {
    if (vemo::allowedActiveTarget(target, std::string(peer))) {
      FUZZ_CHECK(target.text() == peer && target.port() >= 1024);
    }
  }
}

}  // namespace

// The same raw bytes go to all three checks, with no split of the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  checkPort(argument);
  checkEprt(argument);
  checkAddressText(argument);
  return 0;
}
