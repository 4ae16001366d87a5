// EPRT, EPSV and their argument.
#include "ftp/extended_data_commands.h"

#include <netinet/in.h>

#include "ftp/data_commands.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"

namespace vemo {
namespace {

constexpr std::uint16_t kLowestActivePort = 1024;
constexpr char kProtocolIpv4 = '1';
constexpr char kProtocolIpv6 = '2';

// The protocol number of RFC 2428 for an address family; 0 for none.
char protocolOf(int family) {
  if (family == AF_INET) {
    return kProtocolIpv4;
  }
  return family == AF_INET6 ? kProtocolIpv6 : '\0';
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.front() == '0') {
    return std::nullopt;
  }
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

bool isAllWord(const std::string& argument) {
  if (argument.size() != 3) {
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if ((argument[i] & ~0x20) != "ALL"[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

EprtArgument parseEprtArgument(std::string_view argument) {
  EprtArgument result;
  result.error = EprtError::kMalformed;
  if (argument.size() < 2) {
    return result;
  }
  const char delimiter = argument.front();
  if (delimiter < 33 || delimiter > 126 || (delimiter >= '0' && delimiter <= '9')) {
    return result;
  }
  // Exactly four delimiters, the last one ending the argument.
  std::string_view fields[3];
  std::size_t start = 1;
  for (std::string_view& field : fields) {
    const std::size_t end = argument.find(delimiter, start);
    if (end == std::string_view::npos) {
      return result;
    }
    field = argument.substr(start, end - start);
    start = end + 1;
  }
  if (start != argument.size()) {
    return result;
  }
  const std::string_view protocol = fields[0];
  const std::string_view host = fields[1];
  const std::optional<std::uint16_t> port = parsePort(fields[2]);
  if (protocol.size() != 1 || protocol[0] < '0' || protocol[0] > '9' || !port) {
    return result;
  }
  if (protocol[0] != kProtocolIpv4 && protocol[0] != kProtocolIpv6) {
    result.error = EprtError::kUnknownProtocol;
    return result;
  }
  // The address must be written in the protocol's own form; an IPv4-mapped IPv6 address
  // is IPv6 text that names an IPv4 client.
  const bool ipv6Text = host.find(':') != std::string_view::npos;
  if (ipv6Text != (protocol[0] == kProtocolIpv6)) {
    return result;
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(host, *port);
  if (!address) {
    return result;
  }
  result.error = EprtError::kNone;
  result.target = *address;
  return result;
}

bool allowedActiveTarget(const SocketAddress& target, const std::string& peerAddress) {
  return !target.empty() && !peerAddress.empty() && target.text() == peerAddress &&
         target.port() >= kLowestActivePort;
}

std::optional<FtpReply> handleEprt(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  if (state.epsvAllOnly) {
    return FtpReply(kReplyBadSequence, kTextEpsvAllOnly);
  }
  const EprtArgument parsed = parseEprtArgument(argument);
  switch (parsed.error) {
    case EprtError::kMalformed:
      return FtpReply(kReplyBadArgument, "Syntax error in EPRT argument.");
    case EprtError::kUnknownProtocol:
      return FtpReply(kReplyNetworkProtocol, "Network protocol not supported, use (1,2)");
    case EprtError::kNone:
      break;
  }
  // A client that names no address ("::" or "0.0.0.0", as lftp does) means its own.
  SocketAddress target = parsed.target;
  if (target.isUnspecified()) {
    target = SocketAddress::parse(state.peerAddress, target.port()).value_or(SocketAddress());
  }
  // No third-party ("bounce") connections: only back to the client, never to a
  // privileged port. Unlike PORT's silent refusal, the client is told.
  if (!allowedActiveTarget(target, state.peerAddress)) {
    session.dataConnection().reset();
    return FtpReply(kReplyNotSupported,
                    "EPRT only to your own address and to a port from 1024 up.");
  }
  session.dataConnection().openActive(target);
  return FtpReply(kReplyOk, kTextOk);
}

std::optional<FtpReply> handleEpsv(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const net::Result<SocketAddress> local = state.controlSocket.localAddress();
  const char ownProtocol = local.ok() ? protocolOf(local->family()) : '\0';
  if (isAllWord(argument)) {
    state.epsvAllOnly = true;
    return FtpReply(kReplyOk, "EPSV ALL: only EPSV opens data connections from now on.");
  }
  if (!argument.empty()) {
    const bool protocolNumber = argument.size() == 1 && argument[0] >= '0' && argument[0] <= '9';
    if (!protocolNumber) {
      return FtpReply(kReplyBadArgument, "Syntax error in EPSV argument.");
    }
    // The data connection goes to the address the client reached, so its family is
    // that of the control connection.
    if (argument[0] != ownProtocol) {
      return FtpReply(kReplyNetworkProtocol,
                      std::string("Network protocol not supported, use (") + ownProtocol + ")");
    }
  }
  const std::optional<PassiveListener> listener = openPassiveListener(session, state);
  if (!listener) {
    return FtpReply(kReplyNoDataConnection, kTextNoPassivePort);
  }
  return FtpReply(kReplyExtendedPassiveMode, "Entering Extended Passive Mode (|||" +
                                                 std::to_string(listener->local.port()) + "|)");
}

}  // namespace vemo
