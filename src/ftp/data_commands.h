// Handlers of the data-channel family: PORT and PASV arm the session's data connection;
// LIST and NLST (listing_commands.cc), RETR, STOR and APPE (transfer_commands.cc) hand
// it a job; REST and SIZE prepare or inspect a transfer without a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ftp/ftp_reply.h"
#include "net/socket_address.h"

namespace vemo {

class FtpSession;
class SettingsStore;

std::optional<FtpReply> handlePort(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handlePasv(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleList(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleNlst(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRetr(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleStor(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleAppe(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleStou(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRest(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleSize(FtpSession& session, const std::string& argument);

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

// Passive ports run from 49152 to 65535 unless the "PassivePortFirst" and
// "PassivePortLast" settings name another range. `passivePortAfter` adds `step` to the
// counter and wraps back into the range, so the announced port is always the port that
// is bound.
inline constexpr std::int32_t kFirstPassivePort = 49152;
inline constexpr std::int32_t kLastPassivePort = 65535;
struct PassivePortRange {
  std::int32_t first = kFirstPassivePort;
  std::int32_t last = kLastPassivePort;
};
// The settings' range; the default range when they make none (first above last, or a
// port outside 1..65535).
PassivePortRange passivePortRange(SettingsStore& settings);
std::int32_t passivePortAfter(std::int32_t counter, std::int32_t step, PassivePortRange range = {});
// Advances the process-wide counter by `step` and returns the new port.
std::uint16_t takePassivePort(std::int32_t step, PassivePortRange range = {});

// Arms the session's data connection to accept its client on a port of the range, on
// the address family the client reached the server through (PASV, EPSV). The port and
// the local address, or empty when every port tried was taken (or the control
// connection's address is unknown).
struct PassiveListener {
  SocketAddress local;  // the control connection's local address, with the bound port
};
std::optional<PassiveListener> openPassiveListener(FtpSession& session);
inline constexpr char kTextEpsvAllOnly[] = "Only EPSV may open data connections after EPSV ALL.";
inline constexpr char kTextNoPassivePort[] = "No passive port is free; try again later.";

// "Entering Passive Mode (h1,h2,h3,h4,p1,p2)" for an IPv4 address and its port; empty
// for an address of another family, which this reply cannot name.
std::optional<std::string> passiveModeText(const SocketAddress& address);

}  // namespace vemo
