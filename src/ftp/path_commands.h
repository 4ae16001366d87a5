// Commands that move through the virtual tree: CWD/XCWD, CDUP/XCUP, PWD/XPWD. None of
// them checks a permission bit; CWD only demands that the folder exists.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

// Command-table handlers (the X forms share them).
std::optional<FtpReply> handleCwd(FtpSession& session, SessionState& state,
                                  const std::string& argument);
std::optional<FtpReply> handleCdup(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handlePwd(FtpSession& session, SessionState& state,
                                  const std::string& argument);

// A virtual path in double quotes, as the 257 replies show it. An LF in the path (a NUL
// on the wire, see buildPath) goes out as NUL again, so it cannot end the reply line.
std::string quotedPath(const std::string& virtualPath);

}  // namespace vemo
