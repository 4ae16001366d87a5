// Addresses with ports as the settings write them.
#include "net/host_port.h"

#include <charconv>
#include <cstdint>

namespace vemo {

std::optional<SocketAddress> parseHostPort(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size() || colon + 6 < text.size()) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  const std::string_view portText = text.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    // The brackets must hold at least one byte: "[]:21" and "[::1:21" both fail.
    if (host.size() < 3 || host.back() != ']') {
      return std::nullopt;
    }
    host = host.substr(1, host.size() - 2);
    if (host.find(':') == std::string_view::npos) {
      return std::nullopt;  // brackets are for IPv6 only
    }
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // IPv6 without brackets: the port would be ambiguous
  }
  unsigned port = 0;
  const auto [end, error] =
      std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The whole port text must be digits (from_chars takes no sign), and 65536 or more fails.
  // Leading zeros pass: "08021" is 8021.
  if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) {
    return std::nullopt;
  }
  return SocketAddress::parse(host, static_cast<std::uint16_t>(port));
}

bool isLoopback(const SocketAddress& address) {
  if (const auto bytes = address.ipv4Bytes()) {
    return (*bytes)[0] == 127;
  }
  // IPv6 loopback is told by its text, so only the single address ::1 counts; an address with no
  // family is never loopback.
  return address.family() != AF_UNSPEC && address.text() == "::1";
}

}  // namespace vemo
