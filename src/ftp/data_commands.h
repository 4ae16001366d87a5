// Handlers of the data-channel family: PORT, PASV, LIST, NLST, RETR, STOR, APPE, and the
// two transfer helpers REST and SIZE that need no data channel.
//
// The data channel itself is not built yet: PORT is accepted as it always is, and every
// command that would need a channel answers 425 "No TCP session established.", which is
// what a client gets whenever no channel is armed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;

std::optional<FtpReply> handlePort(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handlePasv(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleList(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleNlst(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRetr(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleStor(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleAppe(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRest(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleSize(FtpSession& session, const std::string& argument);

// The REST argument: an optional sign and the leading decimal digits (0 when there are
// none), held to the 64-bit range.
std::int64_t parseRestartOffset(const std::string& argument);

}  // namespace vemo
