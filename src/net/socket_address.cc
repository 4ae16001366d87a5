// SocketAddress: address text in and out, and the port of either family.
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vemo {
namespace {

// The longest numeric address text: an IPv6 address with an embedded dotted quad.
constexpr std::size_t kMaxTextBytes = INET6_ADDRSTRLEN - 1;

// The storage is read and written through copies, never through a cast reference.
template <typename Family>
Family load(const sockaddr_storage& storage) {
  // Copies the first sizeof(Family) bytes of the storage, which is large enough for either family,
  // into a value of that family.
  Family address;
  std::memcpy(&address, &storage, sizeof address);
  return address;
}

template <typename Family>
void store(sockaddr_storage& storage, const Family& address) {
  std::memcpy(&storage, &address, sizeof address);
}

// The IPv4 address that an IPv4-mapped IPv6 address stands for, with the same port.
std::optional<sockaddr_in> mappedIpv4(const sockaddr_in6& v6) {
  // A mapped address is ::ffff: followed by the IPv4 address, which sits in its last four bytes
  // (12 to 15). The port is copied as it is, still in network order.
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    return std::nullopt;
  }
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], sizeof v4.sin_addr);
  return v4;
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text, std::uint16_t port) {
  // inet_pton reads a C string: a longer text, or one with a NUL inside, would be
  // judged by its beginning only.
  if (text.empty() || text.size() > kMaxTextBytes || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // The buffer is zero-filled and one byte longer than the longest accepted text, so the copy
  // always ends in a NUL for inet_pton.
  char terminated[kMaxTextBytes + 1] = {};
  text.copy(terminated, text.size());
  SocketAddress address;
  if (text.find(':') == std::string_view::npos) {
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, terminated, &v4.sin_addr) != 1) {
      return std::nullopt;
    }
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    store(address.storage_, v4);
    // Setting the length marks the address as set, so empty() turns false.
    address.length_ = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    if (::inet_pton(AF_INET6, terminated, &v6.sin6_addr) != 1) {
      return std::nullopt;
    }
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    // This may store an IPv4 address, so the family of the result can be AF_INET even though the
    // text was IPv6.
    address.setIpv6(v6);
  }
  return address;
}

void SocketAddress::setIpv6(const sockaddr_in6& v6) {
  // The storage is cleared first, so no bytes of an earlier address remain past the end of what is
  // stored now.
  storage_ = {};
  if (const std::optional<sockaddr_in> v4 = mappedIpv4(v6)) {
    store(storage_, *v4);
    length_ = sizeof *v4;
  } else {
    store(storage_, v6);
    length_ = sizeof v6;
  }
}

SocketAddress SocketAddress::any(int family, std::uint16_t port) {
  SocketAddress address;
  if (family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    store(address.storage_, v4);
    address.length_ = sizeof v4;
  } else if (family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(port);
    store(address.storage_, v6);
    address.length_ = sizeof v6;
  }
  return address;
}

std::optional<SocketAddress> SocketAddress::fromSystem(const sockaddr_storage& storage,
                                                       socklen_t length) {
  SocketAddress address;
  // A length shorter than the family's structure yields no address, rather than reading bytes the
  // system did not write.
  if (storage.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    store(address.storage_, load<sockaddr_in>(storage));
    address.length_ = sizeof(sockaddr_in);
  } else if (storage.ss_family == AF_INET6 &&
             length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    address.setIpv6(load<sockaddr_in6>(storage));
  } else {
    return std::nullopt;
  }
  return address;
}

std::uint16_t SocketAddress::port() const {
  switch (family()) {
    case AF_INET:
      return ntohs(load<sockaddr_in>(storage_).sin_port);
    case AF_INET6:
      return ntohs(load<sockaddr_in6>(storage_).sin6_port);
    // An empty address has port 0.
    default:
      return 0;
  }
}

SocketAddress SocketAddress::withPort(std::uint16_t port) const {
  // The length is kept as it is. An address with no family comes back as an unchanged copy.
  SocketAddress address = *this;
  if (family() == AF_INET) {
    sockaddr_in v4 = load<sockaddr_in>(storage_);
    v4.sin_port = htons(port);
    store(address.storage_, v4);
  } else if (family() == AF_INET6) {
    sockaddr_in6 v6 = load<sockaddr_in6>(storage_);
    v6.sin6_port = htons(port);
    store(address.storage_, v6);
  }
  return address;
}

bool SocketAddress::isUnspecified() const {
  if (family() == AF_INET) {
    return load<sockaddr_in>(storage_).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  if (family() == AF_INET6) {
    const in6_addr host = load<sockaddr_in6>(storage_).sin6_addr;
    return IN6_IS_ADDR_UNSPECIFIED(&host);
  }
  return false;
}

std::optional<std::array<std::uint8_t, 4>> SocketAddress::ipv4Bytes() const {
  if (family() != AF_INET) {
    return std::nullopt;
  }
  const in_addr host = load<sockaddr_in>(storage_).sin_addr;
  std::array<std::uint8_t, 4> bytes{};
  // The four bytes are copied as stored, already in network order.
  std::memcpy(bytes.data(), &host, bytes.size());
  return bytes;
}

std::optional<std::array<std::uint8_t, 16>> SocketAddress::ipv6Bytes() const {
  if (family() != AF_INET6) {
    return std::nullopt;
  }
  const in6_addr host = load<sockaddr_in6>(storage_).sin6_addr;
  std::array<std::uint8_t, 16> bytes{};
  std::memcpy(bytes.data(), &host, bytes.size());
  return bytes;
}

std::string SocketAddress::text() const {
  // INET6_ADDRSTRLEN is room enough for the text of either family. With no address `written` stays
  // null, and the result is empty.
  char buffer[INET6_ADDRSTRLEN] = {};
  const char* written = nullptr;
  if (family() == AF_INET) {
    const in_addr host = load<sockaddr_in>(storage_).sin_addr;
    written = ::inet_ntop(AF_INET, &host, buffer, sizeof buffer);
  } else if (family() == AF_INET6) {
    const in6_addr host = load<sockaddr_in6>(storage_).sin6_addr;
    written = ::inet_ntop(AF_INET6, &host, buffer, sizeof buffer);
  }
  return written != nullptr ? std::string(written) : std::string();
}

}  // namespace vemo
