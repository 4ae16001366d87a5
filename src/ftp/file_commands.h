// Handlers of the file-management commands: DELE, MKD, RMD, RNFR, RNTO.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;

std::optional<FtpReply> handleDele(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleMkd(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRmd(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRnfr(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRnto(FtpSession& session, const std::string& argument);

}  // namespace vemo
