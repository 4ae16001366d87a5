// WebAdmins: the web administration's own administrators, apart from the FTP accounts:
// each a name, a password hash (the accounts' crypt functions) and the SHA-256 digests of
// its API tokens. Kept in the store as one JSON document; vemo-admin writes it, the web
// server reads it at each login and each request, so a removed administrator or a revoked
// token stops working at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo {

class Store;

struct WebAdmin {
  std::string name;
  std::string passwordHash;
  std::vector<std::string> tokenDigests;  // hex SHA-256 of each token
};

// At most this many administrators and tokens each: the document stays small.
inline constexpr std::size_t kMaxWebAdmins = 256;
inline constexpr std::size_t kMaxWebAdminTokens = 16;

// Why `name` cannot name an administrator (empty, over 64 bytes, not [A-Za-z0-9._@-]).
std::optional<std::string> checkWebAdminName(std::string_view name);

// The document and back; nothing, with `error`, for a document that is not one.
std::string formatWebAdmins(const std::vector<WebAdmin>& admins);
std::optional<std::vector<WebAdmin>> parseWebAdmins(std::string_view text, std::string& error);

// The administrators the store holds; nothing, with `error`, when they cannot be read.
std::optional<std::vector<WebAdmin>> loadWebAdmins(Store& store, std::string& error);
// Writes them whole; false with `error`.
bool saveWebAdmins(Store& store, const std::vector<WebAdmin>& admins, std::string& error);

// A new random API token (64 hex digits, 256 bits) and the digest kept for it; empty when
// the system has no random bytes.
std::string newWebToken();
std::string webTokenDigest(std::string_view token);

// The administrator this password or token belongs to; checks run in constant time per
// candidate.
const WebAdmin* findWebAdmin(const std::vector<WebAdmin>& admins, std::string_view name);
const WebAdmin* adminOfToken(const std::vector<WebAdmin>& admins, std::string_view token);

}  // namespace vemo
