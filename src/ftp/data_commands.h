// Handlers of the data-channel family: PORT and PASV arm the session's data connection;
// LIST and NLST (listing_commands.cc), RETR, STOR and APPE (transfer_commands.cc) hand
// it a job; REST and SIZE prepare or inspect a transfer without a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ftp/ftp_reply.h"
#include "ftp/passive_ports.h"
#include "net/socket_address.h"

namespace vemo {

class FtpSession;
struct SessionState;
class SettingsStore;

std::optional<FtpReply> handlePort(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handlePasv(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleList(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleNlst(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleRetr(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleStor(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleAppe(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleStou(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleRest(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleSize(FtpSession& session, SessionState& state,
                                   const std::string& argument);

// The REST argument: decimal digits only (blanks before them are skipped), within the
// 64-bit range; nothing for a sign, any other byte, no digit at all or an overflow.
std::optional<std::int64_t> parseRestartOffset(const std::string& argument);

// A PORT argument "h1,h2,h3,h4,p1,p2": six comma-separated decimal fields, nothing else.
struct PortTarget {
  std::string address;     // "h1.h2.h3.h4", each field without leading zeros
  std::uint32_t port = 0;  // p1 * 256 + p2; only its low 16 bits are used
};
std::optional<PortTarget> parsePortArgument(const std::string& argument);

// The address and port an active connection may go to: the control connection's own
// peer and a port from 1024 up (no third-party "bounce" connections). Empty when refused.
std::optional<PortTarget> allowedPortTarget(const std::string& argument,
                                            const std::string& peerAddress);

// The settings' range; the default range when they make none (first above last, or a
// port outside 1..65535).
PassivePortRange passivePortRange(SettingsStore& settings);

// Arms the session's data connection to accept its client on a port of the range, on
// the address family the client reached the server through (PASV, EPSV). The port and
// the local address, or empty when every port tried was taken (or the control
// connection's address is unknown).
struct PassiveListener {
  SocketAddress local;  // the control connection's local address, with the bound port
};
std::optional<PassiveListener> openPassiveListener(FtpSession& session, SessionState& state);

// "Entering Passive Mode (h1,h2,h3,h4,p1,p2)" for an IPv4 address and its port; empty
// for an address of another family, which this reply cannot name.
std::optional<std::string> passiveModeText(const SocketAddress& address);

}  // namespace vemo
