// The data-channel commands of RFC 2428, which name addresses of either family: EPRT
// (active, to an address and port the client gives) and EPSV (passive, the reply names
// only the port), with EPSV ALL, after which only EPSV may open data connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"
#include "net/socket_address.h"

namespace vemo {

class FtpSession;
struct SessionState;

std::optional<FtpReply> handleEprt(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleEpsv(FtpSession& session, SessionState& state,
                                   const std::string& argument);

// An EPRT argument "<d><protocol><d><address><d><port><d>": <d> is any printable
// character but a blank or a digit and stands for itself throughout; protocol 1 takes a
// dotted quad, protocol 2 an IPv6 address; the port is decimal, 1 to 65535, without
// leading zeros; nothing may follow the last <d>.
enum class EprtError { kNone, kMalformed, kUnknownProtocol };
struct EprtArgument {
  EprtError error = EprtError::kNone;
  SocketAddress target;  // with its port; an IPv4-mapped address is its IPv4 address
};
EprtArgument parseEprtArgument(std::string_view argument);

// Whether an active connection may go to `target`: the control connection's own peer
// (its address text) and a port from 1024 up, as PORT allows.
bool allowedActiveTarget(const SocketAddress& target, const std::string& peerAddress);

}  // namespace vemo
