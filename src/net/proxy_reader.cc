// Takes a PROXY header off a socket: peeks until the parser has it whole, then receives
// exactly its length.
#include "net/proxy_reader.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"

namespace vemo {
namespace {

net::Status failure(int error, const std::string& why) {
  return net::Status::failure(error, why);
}

// Takes the header's bytes, which the peek showed are there.
net::Result<ProxyHeader> receiveHeader(Socket& socket, const ProxyParse& parse,
                                       std::span<std::uint8_t> buffer) {
  std::size_t taken = 0;
  while (taken < parse.size) {
    const net::Result<std::size_t> got = socket.receive(buffer.data() + taken, parse.size - taken);
    if (!got.ok() || *got == 0) {
      return failure(ECONNRESET, "the connection failed while its PROXY header was read");
    }
    taken += *got;
  }
  return parse.header;
}

net::Result<ProxyHeader> takeHeader(Socket& socket, int timeoutMs) {
  std::array<std::uint8_t, kProxyMaxBytes> buffer{};
  const std::uint64_t deadline = monotonicMilliseconds() + static_cast<std::uint64_t>(timeoutMs);
  const std::string waited = std::to_string((timeoutMs + 999) / 1000) + " s";
  for (;;) {
    // Judges what is there already: a client that sends something else at once (an FTP
    // command, a TLS hello) is refused without waiting.
    const net::Result<std::size_t> there = socket.peek(buffer.data(), buffer.size(), false);
    if (!there.ok() && !there.status().timedOut()) {
      return there.status();
    }
    const std::size_t have = there.valueOr(0);
    const ProxyParse parse = parseProxyHeader({buffer.data(), have});
    if (parse.outcome == ProxyParse::Outcome::kInvalid) {
      return failure(EPROTO, parse.reason);
    }
    if (parse.outcome == ProxyParse::Outcome::kComplete) {
      return receiveHeader(socket, parse, buffer);
    }
    // Waits for the least the header still needs (never more than a header can be, so
    // the wait never asks for bytes a client would only send after a reply).
    const std::uint64_t now = monotonicMilliseconds();
    if (now >= deadline) {
      return failure(ETIMEDOUT, have == 0 ? "no PROXY header within " + waited
                                          : "only " + std::to_string(have) +
                                                " bytes of a PROXY header within " + waited);
    }
    if (const net::Status limit = socket.setReceiveTimeout(static_cast<int>(deadline - now));
        !limit.ok()) {
      return limit;
    }
    const net::Result<std::size_t> arrived = socket.peek(buffer.data(), parse.size, true);
    if (!arrived.ok() && !arrived.status().timedOut()) {
      return arrived.status();
    }
    if (arrived.valueOr(0) < parse.size && monotonicMilliseconds() < deadline &&
        !arrived.status().timedOut()) {
      // The peer closed: judge what came, then say it ended short.
      const std::size_t last = arrived.valueOr(0);
      const ProxyParse partial = parseProxyHeader({buffer.data(), last});
      if (partial.outcome == ProxyParse::Outcome::kInvalid) {
        return failure(EPROTO, partial.reason);
      }
      return failure(ECONNRESET, last == 0 ? "the connection closed before a PROXY header"
                                           : "the connection closed in the middle of its "
                                             "PROXY header (" +
                                                 std::to_string(last) + " bytes)");
    }
  }
}

}  // namespace

net::Result<ProxyHeader> takeProxyHeader(Socket& socket, int timeoutMs) {
  net::Result<ProxyHeader> header = takeHeader(socket, timeoutMs > 0 ? timeoutMs : 1);
  socket.setReceiveTimeout(0);  // no limit, as the socket came
  return header;
}

}  // namespace vemo
