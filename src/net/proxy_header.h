// ProxyHeader: the header a TCP balancer puts in front of a connection it forwards (the
// PROXY protocol, text form 1 and binary form 2), naming the client it came from. The
// parser reads a byte buffer and nothing else: it never allocates, never reads past the
// header, and tells how many bytes it needs when the buffer holds only a beginning, so
// the caller can take exactly the header off the socket and leave what follows (FTP
// commands, a TLS handshake) where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/socket_address.h"

namespace vemo {

struct ProxyHeader {
  enum class Command {
    kProxy,    // forwarded for `source`
    kLocal,    // the balancer's own connection (a health check): no client behind it
    kUnknown,  // forwarded, but the balancer could not say for whom (form 1 UNKNOWN, or
               // an address family we do not take): the connection's own address counts
  };
  Command command = Command::kUnknown;
  int version = 0;       // 1 or 2
  SocketAddress source;  // the client, with its port (kProxy only)
  SocketAddress destination;
};

struct ProxyParse {
  enum class Outcome {
    kComplete,  // `header` holds it; `size` is the header's length in bytes
    kNeedMore,  // a valid beginning; `size` is the least total the buffer must reach
    kInvalid,   // not a header, or a broken one; `reason` says why
  };
  Outcome outcome = Outcome::kInvalid;
  std::size_t size = 0;
  ProxyHeader header;
  const char* reason = "";  // a static text
};

// Form 1 is at most this long, its CR LF included.
inline constexpr std::size_t kProxyV1MaxBytes = 107;
// Form 2: a fixed part of 16 bytes, then as many as it announces. We take at most this
// many after the fixed part (addresses and a few TLVs); a longer one is refused.
inline constexpr std::size_t kProxyV2FixedBytes = 16;
inline constexpr std::size_t kProxyV2MaxPayload = 512;
inline constexpr std::size_t kProxyMaxBytes = kProxyV2FixedBytes + kProxyV2MaxPayload;
// The shortest header of either form ("PROXY UNKNOWN\r\n"): a caller may wait for this
// many bytes without risk of waiting for bytes a client would only send after a reply.
inline constexpr std::size_t kProxyMinBytes = 15;

// Reads the header at the start of `bytes` (which may hold more after it).
ProxyParse parseProxyHeader(std::span<const std::uint8_t> bytes);

}  // namespace vemo
