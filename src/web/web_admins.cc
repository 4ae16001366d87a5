// The web administrators' document.
#include "web/web_admins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "store/store.h"

namespace vemo {
namespace {

// Writes each byte as two lowercase hex digits, high nibble first, so 32 bytes become 64
// characters; for example the byte 0xA5 becomes "a5".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// Unequal lengths answer false at once. Equal lengths are compared with CRYPTO_memcmp, whose
// running time does not depend on where the bytes first differ.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> checkWebAdminName(std::string_view name) {
  if (name.empty() || name.size() > 64) {
    return "an administrator's name has 1 to 64 characters";
  }
  // Only ASCII letters, digits and . _ - @ pass. Any other byte refuses the name, and so does each
  // byte of a non-ASCII character.
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-' || c == '@';
    if (!fits) {
      return "an administrator's name holds letters, digits and . _ - @ only";
    }
  }
  return std::nullopt;
}

std::string formatWebAdmins(const std::vector<WebAdmin>& admins) {
  nlohmann::json list = nlohmann::json::array();
  for (const WebAdmin& admin : admins) {
    list.push_back(
        {{"name", admin.name}, {"password", admin.passwordHash}, {"tokens", admin.tokenDigests}});
  }
  // dump(1) indents by one space per level, and a newline ends the document.
  return nlohmann::json{{"version", 1}, {"administrators", list}}.dump(1) + "\n";
}

std::optional<std::vector<WebAdmin>> parseWebAdmins(std::string_view text, std::string& error) {
  std::vector<WebAdmin> admins;
  // Empty text, as when the store holds no document yet, reads as no administrators rather than as
  // an error.
  if (text.empty()) {
    return admins;
  }
  // Parsed without exceptions: text that is not JSON comes back discarded and is refused below
  // with the same message as a document of the wrong shape.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object() || !document.contains("version") ||
      !document["version"].is_number_integer() || document["version"].get<std::int64_t>() != 1 ||
      !document.contains("administrators") || !document["administrators"].is_array() ||
      document["administrators"].size() > kMaxWebAdmins) {
    error = "not a web administrators' document of version 1";
    return std::nullopt;
  }
  // The first faulty entry refuses the whole document. Names are not checked for duplicates here,
  // and findWebAdmin returns the first match.
  for (const nlohmann::json& entry : document["administrators"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !entry.contains("password") || !entry["password"].is_string() ||
        !entry.contains("tokens") || !entry["tokens"].is_array() ||
        entry["tokens"].size() > kMaxWebAdminTokens) {
      error = "an administrator's entry lacks its name, password or tokens";
      return std::nullopt;
    }
    WebAdmin admin;
    admin.name = entry["name"].get<std::string>();
    admin.passwordHash = entry["password"].get<std::string>();
    for (const nlohmann::json& token : entry["tokens"]) {
      if (!token.is_string()) {
        error = "a token digest is not a text";
        return std::nullopt;
      }
      admin.tokenDigests.push_back(token.get<std::string>());
    }
    // The name is checked after its tokens are read, so an entry with both a bad token and a bad
    // name reports the token.
    if (const auto problem = checkWebAdminName(admin.name)) {
      error = *problem;
      return std::nullopt;
    }
    admins.push_back(std::move(admin));
  }
  return admins;
}

std::optional<std::vector<WebAdmin>> loadWebAdmins(Store& store, std::string& error) {
  const std::optional<std::string> text = store.readWebAdmins(error);
  if (!text) {
    return std::nullopt;
  }
  return parseWebAdmins(*text, error);
}

// `error` takes the store's detail whatever the result, so callers read it only when false comes
// back.
bool saveWebAdmins(Store& store, const std::vector<WebAdmin>& admins, std::string& error) {
  const StoreResult result = store.writeWebAdmins(formatWebAdmins(admins));
  error = result.detail;
  return result.ok;
}

// 32 random bytes from OpenSSL give 256 bits, which hex() writes as 64 digits. A failing generator
// yields an empty string.
std::string newWebToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return "";
  }
  return hex(bytes, sizeof bytes);
}

// The SHA-256 of the token's text as given (its hex characters, not decoded bytes), itself written
// as 64 hex digits. This is the form tokenDigests keeps.
std::string webTokenDigest(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return "";
  }
  return hex(digest, size);
}

const WebAdmin* findWebAdmin(const std::vector<WebAdmin>& admins, std::string_view name) {
  for (const WebAdmin& admin : admins) {
    if (admin.name == name) {
      return &admin;
    }
  }
  return nullptr;
}

const WebAdmin* adminOfToken(const std::vector<WebAdmin>& admins, std::string_view token) {
  // Only a 64-character token can be one that newWebToken made, so anything else is refused before
  // hashing.
  if (token.size() != 64) {
    return nullptr;
  }
  const std::string digest = webTokenDigest(token);
  const WebAdmin* found = nullptr;
  // Every kept digest of every administrator is compared, even after a match, so the time taken
  // does not depend on which entry matched. The first match is the one returned.
  for (const WebAdmin& admin : admins) {
    for (const std::string& kept : admin.tokenDigests) {
      if (sameText(kept, digest) && found == nullptr) {
        found = &admin;
      }
    }
  }
  return found;
}

}  // namespace vemo
