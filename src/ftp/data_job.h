// DataJob: the one listing or file that a data connection's run carries, and how it
// ended. The session thread fills a job in; the data thread takes it as its own copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

// A transfer may stand still this long when the account sets no idle time-out.
inline constexpr int kDefaultStallTimeoutMs = 5 * 60 * 1000;

class ListingSource;
class TlsContext;

// PROT P: the data connection speaks TLS with the control connection's context.
struct DataProtection {
  std::shared_ptr<const TlsContext> context;
  // The control connection's token (see TlsStream::sessionToken), which the data
  // connection's own tickets carry.
  std::string sessionToken;
  // The tokens of sessions the control connection owns (TlsStream::ownTokens).
  std::vector<std::string> ownTokens;
  std::string clientAddress;  // the control connection's peer
  // The data connection must resume a session the control connection owns, or one that
  // a login of the same account from the same address owns.
  bool requireResume = true;
};

enum class DataJobKind { kListing = 0, kSend = 1, kReceive = 2 };

struct DataJob {
  DataJobKind kind = DataJobKind::kListing;
  std::string userName;
  std::string localPath;
  std::string fileName;     // base name of localPath, for log texts
  std::string virtualPath;  // as the client named it, for the event hooks
  // kListing: its lines (ended by CR LF), made as the client reads them; none: empty.
  std::shared_ptr<ListingSource> listing;
  // kSend: where to start reading; kReceive: where the file is cut and written on.
  std::int64_t restartOffset = 0;
  bool binary = false;  // false: ASCII line-end conversion
  bool append = false;  // kReceive: add to the file instead of replacing it
  // kReceive: the file exists and is replaced whole, through a temporary beside it, so
  // its readers see the old file until the new one has arrived.
  bool replace = false;
  // kReceive: STOU made the (empty) file for this upload, which counts as a new one.
  bool uniqueName = false;
  // kReceive: the bytes the client announced with ALLO.
  std::optional<std::uint64_t> announced;
  // A transfer on which no byte moves for this long is given up (426).
  int stallTimeoutMs = kDefaultStallTimeoutMs;
  std::optional<DataProtection> protection;  // none: in clear (PROT C)
};

// The final reply of a run and the bytes it moved (read from the file or received,
// before any line-end conversion).
struct JobOutcome {
  int code = 0;
  std::string text;
  std::uint64_t bytes = 0;
};

// The base name of a local path (everything after its last "/").
inline std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vemo
