// A change an administrator asks of the running server's state, and the checks every
// change passes wherever it enters (the admin channel, vemo-admin, the window's backend, a
// web API): account names, folders, settings and blacklist addresses. A request is parsed
// into changes here, each checked; the callers only carry requests and show answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/account.h"
#include "config/settings_store.h"

namespace vemo {

// One change of a commit.
struct AdminChange {
  enum class Kind { kPutUser, kDeleteUser, kSet, kBanAdd, kBanRemove };
  Kind kind = Kind::kPutUser;
  std::string expect;  // the fingerprint the live thing must still have, or channel::kAbsent
  Account account;     // kPutUser
  std::string name;    // kDeleteUser
  Setting setting;     // kSet
  std::string ip;      // kBanAdd, kBanRemove
};

// Why `name` cannot name an account (empty, too long, a control byte); nothing when it can.
std::optional<std::string> checkAccountName(std::string_view name);
// A folder's quota (bytes or files) is at most this, which every store can hold.
inline constexpr std::uint64_t kMaxFolderQuota = 0x7FFFFFFFFFFFFFFFull;
// Why the folders of `account` cannot be stored: each absolute with no control byte, no
// two with the same name in the virtual root, quotas within kMaxFolderQuota; nothing when
// they can.
std::optional<std::string> checkFolders(const Account& account);
// A quota as an administrator types it: a whole number, for bytes optionally followed by
// K, M, G or T (powers of 1024); 0 or "none" is no quota. Nothing, with `error`, when it is
// not one or is larger than kMaxFolderQuota.
std::optional<std::uint64_t> parseQuotaAmount(std::string_view text, bool bytes,
                                              std::string& error);
// checkAccountName, the address rules and checkFolders together.
std::optional<std::string> checkAccount(const Account& account);
// Why `record` cannot be set by an administrator: not a saved setting, or a name a
// settings file cannot hold. The value's rules, which may depend on other settings, are
// checked on the whole result of a commit (settingChangeProblems).
std::optional<std::string> checkSetting(const Setting& record);
// Why `path` cannot be a folder path (no control bytes); nothing when it can.
std::optional<std::string> checkFolderPath(std::string_view path);
// Why `name` cannot name a setting (empty, too long, a blank or a control byte).
std::optional<std::string> checkSettingName(std::string_view name);
// The rules of the settings' values (ranges, the passive port range, texts) on the saved
// settings of `proposed` that differ from `live`: one whole message per problem.
std::vector<std::string> checkSettingValues(const std::vector<Setting>& live,
                                            const std::vector<Setting>& proposed);
// Why `ip` cannot go on the blacklist: not an address, or one no client has (0.0.0.0, ::),
// so the listener could never match it.
std::optional<std::string> checkBanAddress(std::string_view ip);
// The form the server gives a client's address: a dotted quad as written, an IPv6 address
// in its shortest lower-case form (an IPv4-mapped one as its dotted quad); nothing for
// any other text (no dotted quad in another spelling, octal or short).
std::optional<std::string> clientAddressText(const std::string& text);
// Four decimal numbers 0-255 without leading zeros, joined by dots.
bool isDottedQuad(const std::string& text);

// The body of an admin channel commit (its split lines) as checked changes; nothing, with
// `error` naming the first line that is not one.
std::optional<std::vector<AdminChange>> parseCommitBody(
    const std::vector<std::vector<std::string>>& body, std::string& error);

struct AdminState;
// Applies the account and setting changes to the copies in `state`; "" when done, else
// why not (a thing changed meanwhile, or a setting that is worked out at run time).
std::string applyToCopies(const std::vector<AdminChange>& changes, AdminState& state);

}  // namespace vemo
