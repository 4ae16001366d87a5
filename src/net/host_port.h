// An address and port written as one text, as the settings that name a listening
// address of their own hold them: "192.0.2.7:8021", "[2001:db8::1]:8021".
#pragma once

#include <optional>
#include <string_view>

#include "net/socket_address.h"

namespace vemo {

// The address of "HOST:PORT" (a dotted quad) or "[HOST]:PORT" (IPv6 in brackets), the
// port 0 to 65535 in decimal; nothing for any other text (no names are looked up).
std::optional<SocketAddress> parseHostPort(std::string_view text);

// True for 127.0.0.0/8 and ::1.
bool isLoopback(const SocketAddress& address);

}  // namespace vemo
