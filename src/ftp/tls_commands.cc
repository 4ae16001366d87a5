// AUTH, PBSZ, PROT and CCC.
#include "ftp/tls_commands.h"

#include <utility>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/data_connection.h"
#include "ftp/ftp_session.h"
#include "ftp/login_commands.h"
#include "ftp/tls_service.h"

namespace vemo {
namespace {

// The argument without surrounding blanks, in upper case.
std::string upperWord(const std::string& argument) {
  // Trims only spaces and tabs and upper-cases only ASCII letters: " tls \t" becomes "TLS".
  const std::size_t first = argument.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  const std::size_t last = argument.find_last_not_of(" \t");
  std::string word = argument.substr(first, last - first + 1);
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return word;
}

std::optional<FtpReply> needsTls(FtpSession& /*session*/, SessionState& state,
                                 const char* command) {
  // An empty result lets the caller go on; otherwise the refusal names the command.
  if (!state.controlSocket.isTls()) {
    return FtpReply(kReplyBadSequence, std::string(command) + " needs TLS: send AUTH TLS first.");
  }
  return std::nullopt;
}

}  // namespace

std::optional<FtpReply> handleAuth(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  const std::string mechanism = upperWord(argument);
  if (mechanism.empty()) {
    return FtpReply(kReplyBadArgument, "Name a security mechanism: AUTH TLS.");
  }
  // The three names are accepted alike, and each starts the same TLS.
  if (mechanism != "TLS" && mechanism != "SSL" && mechanism != "TLS-C") {
    return FtpReply(kReplyNotSupported, "Unknown security mechanism: use AUTH TLS.");
  }
  if (state.controlSocket.isTls()) {
    return FtpReply(kReplyBadSequence, "TLS is already active.");
  }
  // The context is null when the certificate could not be loaded, and then AUTH is refused before
  // any state changes.
  if (!session.services().tls.context()) {
    return FtpReply(kReplyTlsUnavailable, "TLS is not available on this server.");
  }
  // A transfer in progress ends now (its final reply goes out in clear, before the
  // 234), and so does a login made in clear.
  session.dataConnection().reset();
  // Data connections go back to clear until PROT P is sent again over the new TLS session.
  session.dataConnection().setProtection(std::nullopt);
  endLogin(session, state);
  // PBSZ must be sent again before PROT is accepted over the new session.
  state.protectionBufferSet = false;
  // The session reads this flag and runs the handshake only after this 234 has gone out in clear.
  state.startTlsAfterReply = true;
  return FtpReply(kReplySecurityExchangeOk, "AUTH " + mechanism + " ok: starting TLS.");
}

std::optional<FtpReply> handlePbsz(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  if (std::optional<FtpReply> refusal = needsTls(session, state, "PBSZ")) {
    return refusal;
  }
  const std::string size = upperWord(argument);
  // Accepts 1 to 10 digits of any value, yet always answers PBSZ=0: "PBSZ 16384" gets "PBSZ=0".
  if (size.empty() || size.size() > 10 ||
      size.find_first_not_of("0123456789") != std::string::npos) {
    return FtpReply(kReplyBadArgument, "PBSZ takes a number: PBSZ 0.");
  }
  state.protectionBufferSet = true;
  return FtpReply(kReplyOk, "PBSZ=0");
}

std::optional<FtpReply> handleProt(FtpSession& session, SessionState& state,
                                   const std::string& argument) {
  if (std::optional<FtpReply> refusal = needsTls(session, state, "PROT")) {
    return refusal;
  }
  // This enforces the order AUTH, then PBSZ, then PROT.
  if (!state.protectionBufferSet) {
    return FtpReply(kReplyBadSequence, "PROT needs PBSZ first: send PBSZ 0.");
  }
  const std::string level = upperWord(argument);
  if (level == "P") {
    DataProtection protection;
    // tls() is not null here because needsTls has checked isTls; the control connection's token
    // and the client address go with the context to the data connections.
    protection.context = session.tlsContext();
    protection.sessionToken = state.controlSocket.tls()->sessionToken();
    protection.ownTokens = state.controlSocket.tls()->ownTokens();
    protection.clientAddress = state.peerAddress;
    session.dataConnection().setProtection(std::move(protection));
    return FtpReply(kReplyOk, "Data connections protected by TLS (PROT P).");
  }
  if (level == "C") {
    // When the settings require protected data, PROT C is refused and the current protection stays
    // as it is.
    if (session.services().settings.GetBool(kSettingTlsForData)) {
      return FtpReply(kReplyPolicyDenied, "Data connections must be protected here: use PROT P.");
    }
    session.dataConnection().setProtection(std::nullopt);
    return FtpReply(kReplyOk, "Data connections in clear (PROT C).");
  }
  // S and E are known levels but unsupported, so they get their own reply code instead of the
  // unknown-level one.
  if (level == "S" || level == "E") {
    return FtpReply(kReplyProtLevelUnsupported, "PROT " + level + " is not supported: use P or C.");
  }
  return FtpReply(kReplyNotSupported, "Unknown protection level: use PROT P or PROT C.");
}

std::optional<FtpReply> handleCcc(FtpSession&, SessionState&, const std::string&) {
  // Nothing in the state changes.
  return FtpReply(kReplyCommandProtectionDenied,
                  "CCC refused: the control connection stays protected.");
}

}  // namespace vemo
