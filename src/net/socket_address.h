// SocketAddress: an IPv4 or IPv6 address with a port, as a value. The only place where
// address text is read or written: every log line, ban check and reply that shows an
// address gets its text from here. An IPv4-mapped IPv6 address (::ffff:a.b.c.d, what a
// dual-stack socket reports for an IPv4 client) is held as the IPv4 address it maps, so
// such a client is shown, logged, banned and compared as the dotted quad it is.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vemo {

class SocketAddress {
 public:
  // No address (family AF_UNSPEC); nothing can bind or connect to it.
  SocketAddress() = default;

  // Numeric text: a dotted quad ("192.0.2.7") or an IPv6 address ("2001:db8::1"), with
  // nothing around it (no brackets, zone, port or blanks). Host names are not looked up.
  // "::ffff:192.0.2.7" reads as 192.0.2.7.
  static std::optional<SocketAddress> parse(std::string_view text, std::uint16_t port = 0);
  // The wildcard address of `family` (AF_INET: 0.0.0.0, AF_INET6: ::); no address for
  // any other family.
  static SocketAddress any(int family, std::uint16_t port);
  // What the system wrote into `storage` (getsockname, getpeername); empty unless it is
  // a complete IPv4 or IPv6 address.
  static std::optional<SocketAddress> fromSystem(const sockaddr_storage& storage, socklen_t length);

  // AF_INET, AF_INET6, or AF_UNSPEC for no address.
  int family() const { return storage_.ss_family; }
  bool empty() const { return length_ == 0; }
  std::uint16_t port() const;
  SocketAddress withPort(std::uint16_t port) const;
  // The wildcard of its family (0.0.0.0 or ::): no client's address.
  bool isUnspecified() const;
  // The four bytes of an IPv4 address in network order; empty for other families.
  std::optional<std::array<std::uint8_t, 4>> ipv4Bytes() const;
  // The sixteen bytes of an IPv6 address (never a mapped IPv4 one, which is held as
  // IPv4); empty for other families.
  std::optional<std::array<std::uint8_t, 16>> ipv6Bytes() const;
  // The host part as text: a dotted quad, or an IPv6 address in its shortest lower-case
  // form; empty for no address.
  std::string text() const;

  // For the system calls of the socket layer.
  const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t length() const { return length_; }

 private:
  // Stores an IPv6 address, or the IPv4 address it maps.
  void setIpv6(const sockaddr_in6& v6);

  sockaddr_storage storage_{};  // ss_family is AF_UNSPEC (0) until an address is set
  socklen_t length_ = 0;
};

}  // namespace vemo
