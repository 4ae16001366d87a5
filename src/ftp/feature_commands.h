// What the server tells a client about itself beyond RFC 959: FEAT (RFC 2389) with its
// one list of extensions, OPTS (UTF8 and MLST), and CLNT, which only takes note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

// The feature lines of FEAT, each without its leading blank, in the order sent; the MLST
// line names the facts with `selectedFacts` marked.
std::vector<std::string> featureLines(std::uint32_t selectedFacts);
// The whole FEAT reply: 211, a heading, one line per feature, "End".
FtpReply featureReply(std::uint32_t selectedFacts);

std::optional<FtpReply> handleFeat(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleOpts(FtpSession& session, SessionState& state,
                                   const std::string& argument);
std::optional<FtpReply> handleClnt(FtpSession& session, SessionState& state,
                                   const std::string& argument);

}  // namespace vemo
