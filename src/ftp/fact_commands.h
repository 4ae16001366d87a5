// The commands of RFC 3659 and the MFMT draft that report or set facts of files:
// MLSD (a folder's machine listing, over the data connection), MLST (one entry's facts,
// on the control connection), MDTM (a file's time) and MFMT (sets it).
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

std::optional<FtpReply> handleMlsd(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleMlst(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleMdtm(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleMfmt(FtpSession& session, SessionState& state,
                                   const std::string& argument);

}  // namespace vemo
