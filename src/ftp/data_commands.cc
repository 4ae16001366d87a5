// PORT, PASV, REST and SIZE; the PORT argument and the passive port counter.
#include "ftp/data_commands.h"

#include <algorithm>
#include <array>
#include <limits>
#include <random>

#include "accounts/account.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/balancer_gate.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"
#include "ftp/session_registry.h"
#include "ftp/virtual_fs.h"
#include "net/socket.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

// Fields are read without a range check, but a run of digits stops growing here.
constexpr std::uint64_t kFieldCap = 1'000'000'000;
constexpr std::uint32_t kLowestActivePort = 1024;
// Ports tried, one after another, when the chosen passive port is taken.
constexpr std::int64_t kPassiveBindAttempts = 1024;
constexpr std::int32_t kMaxRandomStep = 999;

std::int32_t randomPortStep() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return std::uniform_int_distribution<std::int32_t>(0, kMaxRandomStep)(generator);
}

}  // namespace

std::optional<PortTarget> parsePortArgument(const std::string& argument) {
  std::uint64_t fields[6] = {};
  std::size_t field = 0;
  for (const char c : argument) {
    if (c == ',') {
      if (++field > 5) {
        return std::nullopt;
      }
    } else if (c >= '0' && c <= '9') {
      fields[field] = std::min<std::uint64_t>(
          fields[field] * 10 + static_cast<std::uint64_t>(c - '0'), kFieldCap);
    } else {
      return std::nullopt;
    }
  }
  if (field != 5) {
    return std::nullopt;
  }
  PortTarget target;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      target.address += '.';
    }
    target.address += std::to_string(fields[i]);
  }
  target.port = static_cast<std::uint32_t>((fields[4] * 256 + fields[5]) & 0xFFFFFFFFu);
  return target;
}

std::optional<PortTarget> allowedPortTarget(const std::string& argument,
                                            const std::string& peerAddress) {
  std::optional<PortTarget> target = parsePortArgument(argument);
  if (!target || peerAddress.empty() || target->address != peerAddress ||
      (target->port & 0xFFFF) < kLowestActivePort) {
    return std::nullopt;
  }
  return target;
}

PassivePortRange passivePortRange(SettingsStore& settings) {
  PassivePortRange range{settings.GetInt(kSettingPassivePortFirst),
                         settings.GetInt(kSettingPassivePortLast)};
  if (range.first < 1 || range.last > kLastPassivePort || range.first > range.last) {
    return PassivePortRange{};
  }
  return range;
}

std::optional<PassiveListener> openPassiveListener(FtpSession& session, SessionState& state) {
  // The address the client reached us on: the one it can reach again.
  const net::Result<SocketAddress> local = state.controlSocket.localAddress();
  if (!local.ok()) {
    return std::nullopt;
  }
  const PassivePortRange range = passivePortRange(session.services().settings);
  // A small range is tried whole before it counts as taken.
  const std::int64_t size = static_cast<std::int64_t>(range.last) - range.first + 1;
  const int attempts = static_cast<int>(std::min<std::int64_t>(size, kPassiveBindAttempts));
  PassivePortCounter& ports = session.registry().passivePorts();
  // Behind a balancer the node listens only where the balancer reached it: the balancer
  // may hold the same port numbers on its own address of the same machine.
  const bool behindBalancer = BalancerGate(session.services()).on();
  std::uint16_t port = ports.take(randomPortStep(), range);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const SocketAddress where =
        behindBalancer ? local->withPort(port) : SocketAddress::any(local->family(), port);
    if (session.dataConnection().openPassive(where, state.peerAddress)) {
      return PassiveListener{local->withPort(port)};
    }
    port = ports.take(1, range);  // taken by someone else: the next one
  }
  return std::nullopt;
}

std::optional<std::string> passiveModeText(const SocketAddress& address) {
  const std::optional<std::array<std::uint8_t, 4>> host = address.ipv4Bytes();
  if (!host) {
    return std::nullopt;
  }
  std::string text = "Entering Passive Mode (";
  for (const std::uint8_t byte : *host) {
    text += std::to_string(byte) + ',';
  }
  const std::uint16_t port = address.port();
  text += std::to_string(port / 256) + ',' + std::to_string(port % 256) + ')';
  return text;
}

std::optional<FtpReply> handlePort(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  if (state.epsvAllOnly) {
    return FtpReply(kReplyBadSequence, kTextEpsvAllOnly);
  }
  // Answered kTextOk in every case; a malformed or refused target leaves the channel
  // unarmed, so the next data command gets 425.
  const std::optional<PortTarget> target = allowedPortTarget(argument, state.peerAddress);
  std::optional<SocketAddress> client;
  if (target) {
    client = SocketAddress::parse(target->address, static_cast<std::uint16_t>(target->port));
  }
  session.dataConnection().openActive(client.value_or(SocketAddress()));
  return FtpReply(kReplyOk, kTextOk);
}

std::optional<FtpReply> handlePasv(FtpSession& session, SessionState& state, const std::string&) {
  if (state.epsvAllOnly) {
    return FtpReply(kReplyBadSequence, kTextEpsvAllOnly);
  }
  const net::Result<SocketAddress> local = state.controlSocket.localAddress();
  if (local.ok() && local->family() == AF_INET6) {
    // The reply has room for an IPv4 address only, and a data connection over IPv4
    // would not come from the client's own (IPv6) address.
    return FtpReply(kReplyNetworkProtocol, "PASV cannot name an IPv6 address; use EPSV.");
  }
  // Behind NAT the address the client reached is not the one it sees: the setting names
  // the outside address (looked up at each PASV, so a dynamic name stays current).
  std::optional<SocketAddress> announced;
  const std::string outside = session.services().settings.GetString(kSettingPassiveAddress);
  if (!outside.empty()) {
    const net::Result<SocketAddress> found = lookUpHost(outside, AF_INET);
    if (found.ok()) {
      announced = *found;
    } else {
      session.dataConnection().reset();  // as every PASV does, whatever it answers
      return FtpReply(kReplyNoDataConnection,
                      "The passive address " + outside + " cannot be looked up.");
    }
  }
  const std::optional<PassiveListener> listener = openPassiveListener(session, state);
  if (!listener) {
    return FtpReply(kReplyNoDataConnection, kTextNoPassivePort);
  }
  const SocketAddress shown =
      announced ? announced->withPort(listener->local.port()) : listener->local;
  const std::optional<std::string> text = passiveModeText(shown);
  if (!text) {
    session.dataConnection().reset();
    return FtpReply(kReplyNoDataConnection, kTextNoDataConnection);
  }
  return FtpReply(kReplyPassiveMode, *text);
}

std::optional<std::int64_t> parseRestartOffset(const std::string& argument) {
  std::size_t i = 0;
  while (i < argument.size() && (argument[i] == ' ' || argument[i] == '\t')) {
    ++i;
  }
  if (i == argument.size()) {
    return std::nullopt;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < argument.size(); ++i) {
    if (argument[i] < '0' || argument[i] > '9') {
      return std::nullopt;
    }
    const int digit = argument[i] - '0';
    if (value > (kMax - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<FtpReply> handleRest(FtpSession& /*session*/, SessionState& state,
                                   const std::string& argument) {
  const std::optional<std::int64_t> offset = parseRestartOffset(argument);
  // A refused REST arms nothing: the transfer after it starts at the beginning.
  state.restartOffset = offset.value_or(0);
  if (!offset) {
    return FtpReply(kReplyBadArgument, "Syntax error: REST takes a byte offset.");
  }
  return FtpReply(kReplyRestartMarker, "REST supported.");
}

std::optional<FtpReply> handleSize(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const SessionPath path = resolveArgument(session, state, argument);
  const PathInfo info = pathInfo(path.localPath);
  const std::uint32_t rights = path.permissions;
  // Only a file has a size: "0" for a folder would tell a client an empty file is there.
  if (info.kind == PathKind::File && (rights & kFileRead) != 0) {
    return FtpReply(kReplyFileStatus, std::to_string(info.size));
  }
  return FtpReply(kReplyFileUnavailable, kTextErrorAccessingFile);
}

}  // namespace vemo
