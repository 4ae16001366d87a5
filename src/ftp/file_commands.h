// Commands that change local files below the account's folders: DELE, MKD, RMD, and the
// pair RNFR/RNTO. Each resolves its argument, demands a permission bit for the local
// path, tests what is there, acts and answers with 250/257/350 or 550.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"
#include "ftp/session_state.h"

namespace vemo {

class FtpSession;

// Command-table handlers.
std::optional<FtpReply> handleDele(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleMkd(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRmd(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRnfr(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleRnto(FtpSession& session, const std::string& argument);

// The same over the session's protocol state alone.
FtpReply deleteFile(SessionState& session, const std::string& argument);
FtpReply makeDirectory(SessionState& session, const std::string& argument);
FtpReply removeDirectory(SessionState& session, const std::string& argument);
FtpReply beginRename(SessionState& session, const std::string& argument);
FtpReply finishRename(SessionState& session, const std::string& argument);

}  // namespace vemo
