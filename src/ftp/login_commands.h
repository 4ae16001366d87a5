// Handlers of USER and PASS: the account list decides, the session records the outcome,
// failed passwords feed the auto-ban, and every attempt leaves a transfer-log record.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

std::optional<FtpReply> handleUser(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handlePass(FtpSession& session, SessionState& state,
                                   const std::string& argument);

// Ends the session's login, if any, and releases its counted login: the session is as
// it was before its first USER. A new security exchange (AUTH) asks for a new login.
void endLogin(FtpSession& session, SessionState& state);

}  // namespace vemo
