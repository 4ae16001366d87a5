// ProxyHeader: the two forms of the PROXY protocol header, read from a byte buffer.
#include "net/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace vemo {
namespace {

// The twelve bytes that open every form-2 header; they are matched in full before parseV2 runs.
constexpr std::uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                           0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::string_view kV1Prefix = "PROXY ";

// Form 2's address blocks: two IPv4 addresses and two ports, or the same for IPv6.
constexpr std::size_t kV2Inet4Bytes = 12;
// Two 16-byte addresses and two 2-byte ports: 16 + 16 + 2 + 2.
constexpr std::size_t kV2Inet6Bytes = 36;

// ProxyParse keeps only the pointer, so `reason` must be a string literal or other text that
// outlives the result.
ProxyParse invalid(const char* reason) {
  ProxyParse parse;
  parse.outcome = ProxyParse::Outcome::kInvalid;
  parse.reason = reason;
  return parse;
}

// `total` is the least size the whole buffer must reach, not how many bytes are still missing.
ProxyParse needMore(std::size_t total) {
  ProxyParse parse;
  parse.outcome = ProxyParse::Outcome::kNeedMore;
  parse.size = total;
  return parse;
}

ProxyParse complete(std::size_t size, const ProxyHeader& header) {
  ProxyParse parse;
  parse.outcome = ProxyParse::Outcome::kComplete;
  parse.size = size;
  parse.header = header;
  return parse;
}

// Compares only as many bytes as both hold, so a buffer shorter than the prefix that agrees so far
// counts as starting like it, and the caller is asked for more.
bool startsLike(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  const std::size_t n = std::min(bytes.size(), prefix.size());
  return std::memcmp(bytes.data(), prefix.data(), n) == 0;
}

std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The next field of a form-1 line up to a single blank (or the line's end with
// `last`); empty when the field is missing or empty.
std::optional<std::string_view> takeField(std::string_view& rest, bool last) {
  // find gives npos when no blank is left, so a missing separator counts as a missing field; an
  // end of 0 means an empty field, such as two blanks in a row.
  const std::size_t end = last ? rest.size() : rest.find(' ');
  if (end == std::string_view::npos || end == 0) {
    return std::nullopt;
  }
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(last ? end : end + 1);
  return field;
}

// A decimal port of one to five digits without a leading zero, up to 65535.
std::optional<std::uint16_t> portField(std::string_view text) {
  // "080" is refused but "0" passes. Five digits at most keeps the value below 100000, so the
  // 32-bit sum cannot overflow before the range check.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// An address of the named family: TCP4 a dotted quad, TCP6 IPv6 text (which may be an
// IPv4-mapped address; SocketAddress holds that as the IPv4 address it is).
std::optional<SocketAddress> addressField(std::string_view text, bool ipv6, std::uint16_t port) {
  // A colon marks IPv6 text: TCP4 refuses any address with one, and TCP6 refuses any without one.
  if (ipv6 != (text.find(':') != std::string_view::npos)) {
    return std::nullopt;
  }
  return SocketAddress::parse(text, port);
}

ProxyParse parseV1(std::span<const std::uint8_t> bytes) {
  // Looks for the CR within the first 107 bytes; each byte before it must be printable ASCII.
  const std::size_t limit = std::min(bytes.size(), kProxyV1MaxBytes);
  std::size_t lineEnd = 0;
  for (; lineEnd < limit; ++lineEnd) {
    const std::uint8_t c = bytes[lineEnd];
    if (c == '\r') {
      break;
    }
    if (c < 0x20 || c > 0x7E) {
      return invalid("a PROXY line holds a byte that is not printable");
    }
  }
  // No CR yet: once 107 bytes are held, the line is too long; with fewer, one more byte might
  // bring the CR.
  if (lineEnd == limit) {
    return limit == kProxyV1MaxBytes ? invalid("the PROXY line is longer than 107 bytes")
                                     : needMore(bytes.size() + 1);
  }
  // The CR is the last byte held, so the LF that must follow it has not arrived yet.
  if (lineEnd + 1 == bytes.size()) {
    return needMore(bytes.size() + 1);
  }
  if (bytes[lineEnd + 1] != '\n') {
    return invalid("the PROXY line ends with CR without LF");
  }
  // The size includes the CR LF: "PROXY UNKNOWN\r\n" has its CR at 13, giving 15, which is
  // kProxyMinBytes.
  const std::size_t size = lineEnd + 2;
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), lineEnd);
  // parseProxyHeader calls this only after all six bytes of "PROXY " have matched, so removing
  // them cannot overrun.
  rest.remove_prefix(kV1Prefix.size());
  ProxyHeader header;
  header.version = 1;
  // "UNKNOWN" must stand alone or be followed by a blank, so "UNKNOWNX" falls through to the
  // protocol check and fails.
  if (rest == "UNKNOWN" || rest.starts_with("UNKNOWN ")) {
    header.command = ProxyHeader::Command::kUnknown;  // whatever follows is ignored
    return complete(size, header);
  }
  const bool ipv6 = rest.starts_with("TCP6 ");
  if (!ipv6 && !rest.starts_with("TCP4 ")) {
    return invalid("the PROXY line names no protocol of TCP4, TCP6 or UNKNOWN");
  }
  rest.remove_prefix(5);
  const std::optional<std::string_view> source = takeField(rest, false);
  const std::optional<std::string_view> destination = takeField(rest, false);
  const std::optional<std::string_view> sourcePort = takeField(rest, false);
  const std::optional<std::string_view> destinationPort = takeField(rest, true);
  if (!source || !destination || !sourcePort || !destinationPort || !rest.empty()) {
    return invalid("the PROXY line does not hold two addresses and two ports");
  }
  const std::optional<std::uint16_t> fromPort = portField(*sourcePort);
  const std::optional<std::uint16_t> toPort = portField(*destinationPort);
  if (!fromPort || !toPort) {
    return invalid("a port of the PROXY line is not a number from 0 to 65535");
  }
  const std::optional<SocketAddress> from = addressField(*source, ipv6, *fromPort);
  const std::optional<SocketAddress> to = addressField(*destination, ipv6, *toPort);
  if (!from || !to) {
    return invalid("an address of the PROXY line is not one of the family it names");
  }
  header.command = ProxyHeader::Command::kProxy;
  header.source = *from;
  header.destination = *to;
  return complete(size, header);
}

// Form 2 writes its length in network byte order, high byte first.
std::uint16_t bigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

SocketAddress v2Address(int family, const std::uint8_t* address, const std::uint8_t* port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    std::memcpy(&v4.sin_addr, address, 4);
    // The port bytes are copied unchanged because sockaddr_in keeps its port in network order too.
    std::memcpy(&v4.sin_port, port, 2);
    std::memcpy(&storage, &v4, sizeof v4);
    length = sizeof v4;
  } else {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, address, 16);
    std::memcpy(&v6.sin6_port, port, 2);
    std::memcpy(&storage, &v6, sizeof v6);
    length = sizeof v6;
  }
  // An address that fromSystem rejects becomes an empty SocketAddress, which parseV2 checks for
  // the source.
  return SocketAddress::fromSystem(storage, length).value_or(SocketAddress());
}

ProxyParse parseV2(std::span<const std::uint8_t> bytes) {
  // The length is unknown until the whole fixed part has arrived, so all 16 bytes are asked for
  // first.
  if (bytes.size() < kProxyV2FixedBytes) {
    return needMore(kProxyV2FixedBytes);
  }
  const std::uint8_t versionCommand = bytes[12];
  const std::uint8_t familyTransport = bytes[13];
  // Bytes 14 and 15 give the payload length: an IPv4 header that announces 12 has a total size of
  // 28.
  const std::size_t length = bigEndian16(&bytes[14]);
  if ((versionCommand >> 4) != 2) {
    return invalid("the PROXY header is of a version other than 2");
  }
  const int command = versionCommand & 0x0F;
  if (command > 1) {
    return invalid("the PROXY header's command is neither LOCAL nor PROXY");
  }
  // Refused before any waiting, so a caller never has to buffer more than kProxyMaxBytes.
  if (length > kProxyV2MaxPayload) {
    return invalid("the PROXY header announces more than 512 bytes of addresses");
  }
  // The size covers everything announced, including TLVs after the addresses, so all of it is
  // taken off the connection even though only the addresses are read.
  const std::size_t size = kProxyV2FixedBytes + length;
  if (bytes.size() < size) {
    return needMore(size);
  }
  ProxyHeader header;
  header.version = 2;
  const int family = familyTransport >> 4;
  const int transport = familyTransport & 0x0F;
  // The high nibble is the family and the low nibble the transport; values past the defined ones
  // fail even for LOCAL.
  if (family > 3 || transport > 2) {
    return invalid("the PROXY header's address family or transport is not one defined");
  }
  if (command == 0) {
    header.command = ProxyHeader::Command::kLocal;  // its addresses, if any, mean nothing
    return complete(size, header);
  }
  if (family == 0 || family == 3) {
    header.command = ProxyHeader::Command::kUnknown;  // unspecified, or a local socket
    return complete(size, header);
  }
  if (transport != 1) {
    return invalid("the PROXY header forwards a transport other than a TCP stream");
  }
  const std::uint8_t* block = &bytes[kProxyV2FixedBytes];
  // IPv4 layout: source address at 0, destination at 4, source port at 8, destination port at 10.
  // IPv6 layout: addresses at 0 and 16, ports at 32 and 34.
  if (family == 1) {
    if (length < kV2Inet4Bytes) {
      return invalid("the PROXY header is too short for the IPv4 addresses it announces");
    }
    header.source = v2Address(AF_INET, block, block + 8);
    header.destination = v2Address(AF_INET, block + 4, block + 10);
  } else {
    if (length < kV2Inet6Bytes) {
      return invalid("the PROXY header is too short for the IPv6 addresses it announces");
    }
    header.source = v2Address(AF_INET6, block, block + 32);
    header.destination = v2Address(AF_INET6, block + 16, block + 34);
  }
  // Only the source is checked, since it is the one the connection is credited to; an unreadable
  // destination is kept as it is.
  if (header.source.empty()) {
    return invalid("the PROXY header's source address cannot be read");
  }
  header.command = ProxyHeader::Command::kProxy;
  return complete(size, header);
}

}  // namespace

ProxyParse parseProxyHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return needMore(kProxyMinBytes);
  }
  if (startsLike(bytes, kV2Signature)) {
    // A buffer that agrees with the signature so far but holds fewer than 12 bytes is asked to
    // reach the whole 16-byte fixed part.
    return bytes.size() < sizeof kV2Signature ? needMore(kProxyV2FixedBytes) : parseV2(bytes);
  }
  if (startsLike(bytes, asBytes(kV1Prefix))) {
    // A beginning of "PROXY " shorter than six bytes is asked to reach 15, the shortest header of
    // either form.
    return bytes.size() < kV1Prefix.size() ? needMore(kProxyMinBytes) : parseV1(bytes);
  }
  return invalid("the connection does not begin with a PROXY header");
}

}  // namespace vemo
