// Commands that change local files below the account's folders: DELE, MKD, RMD, and the
// pair RNFR/RNTO. Each resolves its argument, demands a permission bit for the local
// path, tests what is there, acts and answers with 250/257/350 or 550.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

std::optional<FtpReply> handleDele(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleMkd(FtpSession& session, SessionState& state,
                                  const std::string& argument);
std::optional<FtpReply> handleRmd(FtpSession& session, SessionState& state,
                                  const std::string& argument);
std::optional<FtpReply> handleRnfr(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleRnto(FtpSession& session, SessionState& state,
                                   const std::string& argument);

}  // namespace vemo
