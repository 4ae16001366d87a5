// SessionState: the per-client protocol record that every command handler reads and
// writes. Its FtpSession holds it privately; only the session's own thread touches it
// (one command at a time) and hands it to the handlers it runs, so it needs no lock.
// What other threads may read is published through FtpSession::identity().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "accounts/account.h"
#include "ftp/machine_listing.h"
#include "net/socket.h"
#include "net/stream_socket.h"

namespace vemo {

// What the previous command was, for the pairs USER->PASS, REST->RETR and RNFR->RNTO.
enum class CommandMarker : std::uint8_t {
  kAfterNone,
  kAfterUser,
  kAfterPass,
  kAfterRest,
  kAfterRnfr
};

// The idle time-out of a session that has not logged in yet.
inline constexpr std::int32_t kLoginIdleTimeoutSeconds = 5;

struct SessionState {
  explicit SessionState(Socket socket, std::uint32_t id)
      : controlSocket(std::move(socket)), sessionId(id) {}

  StreamSocket controlSocket;
  // Name from the last USER that stored one.
  std::string userName;
  // Dotted-quad address of the client (per-address limits, bans, every log line).
  std::string peerAddress;
  // Virtual working directory; begins with "/" and, after login, ends with "/".
  std::string currentDirectory;
  // Every command sets it.
  CommandMarker lastCommandMarker = CommandMarker::kAfterNone;
  bool loggedIn = false;
  // The command loop runs while this is set; QUIT and the idle time-out clear it.
  bool sessionActive = false;
  // false = ASCII (line ends converted), true = image.
  bool binaryType = false;
  std::int32_t idleTimeoutSeconds = kLoginIdleTimeoutSeconds;
  // Offset given by REST; consumed by the RETR right after it.
  std::int64_t restartOffset = 0;
  // The bytes ALLO announced for the next upload; consumed by the next transfer command.
  std::optional<std::uint64_t> allocateBytes;
  // Local path of the file named by the last RNFR; empty when that RNFR was refused.
  std::string renameFrom;
  std::string renameFromVirtual;  // and its virtual path, for the event hooks
  std::uint32_t sessionId = 0;
  // An admitted login is counted in the account's counters until the session releases
  // it, under the name it was counted for (a later failed USER may change userName).
  bool loginCounted = false;
  std::string countedUserName;
  // Wrong passwords given on this connection; at "Attempts" (auto-ban on) it is closed.
  std::int32_t failedPasswords = 0;
  // The logged-in account (limits, folders, totals); null before the first login.
  std::shared_ptr<Account> account;
  // The facts MLSD and MLST show (OPTS MLST); kAllFacts until the client chooses.
  std::uint32_t mlstFacts = kAllFacts;
  // After EPSV ALL only EPSV may open data connections, until the session ends.
  bool epsvAllOnly = false;
  // AUTH asks for the TLS handshake, which starts once its 234 reply is on its way.
  bool startTlsAfterReply = false;
  // PBSZ came after the handshake; PROT needs it first. (PROT itself is the data
  // connection's: see DataConnection::setProtection.)
  bool protectionBufferSet = false;
};

}  // namespace vemo
