// The accounts file: every account with its folders and the blacklist as one plaintext
// image, zero-padded to whole 8-byte blocks and enciphered with Blowfish (ECB).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"
#include "logs/transfer_log.h"

namespace vemo {

inline constexpr std::uint32_t kAccountsVersionMark = 512;
// The key used when the setting "AccountsKey" is missing or empty.
inline constexpr std::string_view kBuiltInAccountsKey =
    "Olgmmu Wfxdrhq Wquoldp/Woif MOV Rpldfi r0.4.1";

struct AccountsImage {
  std::vector<Account> accounts;
  std::vector<std::string> banList;
  // Where the byte totals stand in the transfer log; none in a file written without one
  // (or by an earlier version).
  std::optional<TransferLogMark> transferMark;
};

// The plaintext image, without padding. A mark follows the blacklist as a tagged trailer,
// which readers that do not know it take for padding, and after it the accounts' address
// rules as another (only when an account has some: a file without rules stays as before).
std::string buildAccountsImage(const std::vector<Account>& accounts,
                               const std::vector<std::string>& banList,
                               const std::optional<TransferLogMark>& transferMark = std::nullopt);
// Parses a deciphered image (padding allowed). Null when it does not start with the
// version mark or when a count or string runs past the end of the data.
std::optional<AccountsImage> parseAccountsImage(std::string_view image);

// Pads the image with zero bytes to a multiple of 8 and enciphers it.
std::string encryptAccountsImage(std::string_view image, std::string_view key);
// Deciphers file data; null when its length is 0 or not a multiple of 8.
std::optional<std::string> decryptAccountsData(std::string_view data, std::string_view key);

// The accounts file of an install folder.
std::string accountsFilePath(const std::string& installFolder);

class ServerLog;
class SettingsStore;

// The key in use: the setting "AccountsKey", or kBuiltInAccountsKey.
std::string accountsKey(SettingsStore& settings);

enum class AccountsFileState { kMissing, kLoaded, kUnreadable };

struct AccountsFileRead {
  AccountsFileState state = AccountsFileState::kMissing;
  AccountsImage image;  // valid when state is kLoaded
};

// Reads and deciphers the file at `path`.
AccountsFileRead readAccountsFile(const std::string& path, std::string_view key);
// Writes the image to `path` (mode 0600, atomically replaced).
bool writeAccountsFile(const std::string& path, std::string_view image, std::string_view key);
// Moves an unreadable accounts file aside under "<path>.unreadable-<YYYYMMDD-HHMMSS>"
// (never over an existing file), and says so on the text log and standard error.
// Returns the new name, or "" when the move failed.
std::string moveUnreadableAccountsFile(const std::string& path, std::time_t now, ServerLog& log);

}  // namespace vemo
