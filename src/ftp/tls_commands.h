// Handlers of the TLS commands (RFC 4217): AUTH, PBSZ, PROT and CCC.
#pragma once

#include <optional>
#include <string>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

// AUTH TLS (and its older names SSL and TLS-C): 234, then the handshake on the control
// connection. It ends any login and transfer first: the client logs in again over TLS.
std::optional<FtpReply> handleAuth(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// PBSZ: over TLS only; the buffer size is always 0 (TLS is a stream).
std::optional<FtpReply> handlePbsz(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// PROT C or P: over TLS and after PBSZ only; C is refused when the settings require
// protected data connections.
std::optional<FtpReply> handleProt(FtpSession& session, SessionState& state,
                                   const std::string& argument);
// CCC is always refused: a control connection that went back to clear would carry the
// next login's password in clear.
std::optional<FtpReply> handleCcc(FtpSession& session, SessionState& state,
                                  const std::string& argument);

}  // namespace vemo
