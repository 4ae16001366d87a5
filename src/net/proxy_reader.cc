// Takes a PROXY header off a socket: peeks until the parser has it whole, then receives
// exactly its length.
#include "net/proxy_reader.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace vemo {
namespace {

net::Status failure(int error, const std::string& why) {
  return net::Status::failure(error, why);
}

net::Result<ProxyHeader> takeHeader(Socket& socket, int timeoutMs) {
  std::array<std::uint8_t, kProxyMaxBytes> buffer{};
  const std::uint64_t deadline = monotonicMilliseconds() + static_cast<std::uint64_t>(timeoutMs);
  const std::string waited = std::to_string((timeoutMs + 999) / 1000) + " s";
  std::size_t want = kProxyMinBytes;
  for (;;) {
    const std::uint64_t now = monotonicMilliseconds();
    if (now >= deadline) {
      return failure(ETIMEDOUT, "no whole PROXY header within " + waited);
    }
    if (const net::Status limit = socket.setReceiveTimeout(static_cast<int>(deadline - now));
        !limit.ok()) {
      return limit;
    }
    // Waits for the least a header can be, then looks at whatever else is already there.
    net::Result<std::size_t> waitedFor = socket.peek(buffer.data(), want, true);
    if (!waitedFor.ok() && !waitedFor.status().timedOut()) {
      return waitedFor.status();
    }
    std::size_t have = waitedFor.valueOr(0);
    if (have == want) {
      const net::Result<std::size_t> more = socket.peek(buffer.data(), buffer.size(), false);
      if (more.ok() && *more > have) {
        have = *more;
      }
    }
    const ProxyParse parse = parseProxyHeader({buffer.data(), have});
    switch (parse.outcome) {
      case ProxyParse::Outcome::kInvalid:
        return failure(EPROTO, parse.reason);
      case ProxyParse::Outcome::kComplete: {
        std::size_t taken = 0;
        while (taken < parse.size) {
          const net::Result<std::size_t> got =
              socket.receive(buffer.data() + taken, parse.size - taken);
          if (!got.ok() || *got == 0) {
            return failure(ECONNRESET, "the connection failed while its PROXY header was read");
          }
          taken += *got;
        }
        return parse.header;
      }
      case ProxyParse::Outcome::kNeedMore:
        break;
    }
    if (have < want) {
      // The wait ended short: the time ran out or the peer closed.
      if (monotonicMilliseconds() >= deadline || waitedFor.status().timedOut()) {
        return failure(ETIMEDOUT, have == 0 ? "no PROXY header within " + waited
                                            : "only " + std::to_string(have) +
                                                  " bytes of a PROXY header within " + waited);
      }
      return failure(ECONNRESET, have == 0 ? "the connection closed before a PROXY header"
                                           : "the connection closed in the middle of its "
                                             "PROXY header (" +
                                                 std::to_string(have) + " bytes)");
    }
    want = parse.size;
  }
}

}  // namespace

net::Result<ProxyHeader> takeProxyHeader(Socket& socket, int timeoutMs) {
  net::Result<ProxyHeader> header = takeHeader(socket, timeoutMs > 0 ? timeoutMs : 1);
  socket.setReceiveTimeout(0);  // no limit, as the socket came
  return header;
}

}  // namespace vemo
