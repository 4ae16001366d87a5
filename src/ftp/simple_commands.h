// Handlers of the commands whose whole work is a reply or one flag: ACCT, ABOR, QUIT,
// SYST, TYPE, STRU, MODE, NOOP, STAT, HELP, SITE, ALLO.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;

std::optional<FtpReply> handleAcct(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleAbor(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleQuit(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleSyst(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleType(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleStru(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleMode(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleNoop(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleStat(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleHelp(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleSite(FtpSession& session, const std::string& argument);
std::optional<FtpReply> handleAllo(FtpSession& session, const std::string& argument);

}  // namespace vemo
