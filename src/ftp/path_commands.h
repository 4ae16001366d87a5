// Handlers that move through the virtual tree: CWD/XCWD, CDUP/XCUP, PWD/XPWD.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;

std::optional<FtpReply> handleCwd(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleCdup(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handlePwd(FtpSession& session, const std::string& argument);

}  // namespace vemo
