// Handlers of the commands whose whole work is a reply or one flag: ACCT, ABOR, QUIT,
// SYST, TYPE, STRU, MODE, NOOP, STAT, HELP, SITE, ALLO.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

// Only referred to by reference in these declarations, so no full definition is needed here.
class FtpSession;
struct SessionState;

// Always answers kReplySuperfluous and changes nothing.
std::optional<FtpReply> handleAcct(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Resets the session's data connection, then answers kReplyTransferOk.
std::optional<FtpReply> handleAbor(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Clears state.sessionActive; the reply carries the goodbye setting split into lines, or "Bye."
// when that setting is empty.
std::optional<FtpReply> handleQuit(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleSyst(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Reads only the first character: A/a sets ASCII, I/i/L/l sets binary; anything else, an empty
// argument included, still answers kReplyOk and leaves binaryType as it was.
std::optional<FtpReply> handleType(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Only "F" or "f" is accepted; anything else gets kReplyNotSupported.
std::optional<FtpReply> handleStru(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleMode(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleNoop(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleStat(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Lists every command table word, sorted, eight to a line; for example, 20 words give lines of 8,
// 8 and 4.
std::optional<FtpReply> handleHelp(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleSite(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// Stores a leading decimal size in state.allocateBytes, or clears it: "500 R 10" stores 500, while
// "5x" or "" store nothing.
std::optional<FtpReply> handleAllo(FtpSession& session, SessionState& state,
                                   const std::string& argument);

}  // namespace vemo
