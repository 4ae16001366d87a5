// The REST API's JSON shapes.
#include "web/web_json.h"

#include <algorithm>
#include <limits>

#include "accounts/password_hash.h"
#include "core/admin_change.h"
#include "core/admin_protocol.h"
#include "core/folder_rights.h"

namespace vemo::web {
namespace {

// An absent field leaves `target` as it was and succeeds. A present field must be an integer from
// -1 to 2147483647, so -2, 2147483648 and 3.5 are refused with a message that names the field.
bool readInt(const Json& body, const char* name, std::int32_t& target, std::string& error) {
  if (!body.contains(name)) {
    return true;
  }
  const Json& value = body[name];
  if (!value.is_number_integer() || value.get<std::int64_t>() < -1 ||
      value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    error = std::string("\"") + name + "\" must be a whole number from -1 to 2147483647";
    return false;
  }
  target = static_cast<std::int32_t>(value.get<std::int64_t>());
  return true;
}

}  // namespace

std::optional<Json> parseBody(std::string_view body, std::string& error) {
  // Size is checked before parsing, so an oversized body is never parsed.
  if (body.size() > kMaxBodyBytes) {
    error = "the body is over " + std::to_string(kMaxBodyBytes) + " bytes";
    return std::nullopt;
  }
  bool tooDeep = false;
  Json parsed = Json::parse(
      body,
      [&tooDeep](int depth, Json::parse_event_t, Json&) {
        tooDeep = tooDeep || depth > kMaxJsonDepth;
        return !tooDeep;
      },
      false);
  // Depth is checked before the general test below, so a body that nests too deep gets its own
  // message.
  if (tooDeep) {
    error = "the body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  // With exceptions off, text that is not JSON comes back discarded. Arrays, numbers and other
  // values that are not objects are refused too.
  if (parsed.is_discarded() || !parsed.is_object()) {
    error = "the body must be one JSON object";
    return std::nullopt;
  }
  return parsed;
}

Json accountJson(const Account& account, const std::vector<FolderQuotaUsage>& usage) {
  Json folders = Json::array();
  for (const AccountDirectory& directory : account.directories) {
    Json folder = {{"path", directory.path},
                   {"rights", rightsText(directory.permissions)},
                   {"quotaBytes", directory.quotaBytes},
                   {"quotaFiles", directory.quotaFiles}};
    // Usage is matched by path. A folder with no entry gets no "used" fields, and if several
    // entries share a path, the last one wins.
    for (const FolderQuotaUsage& used : usage) {
      if (used.path == directory.path) {
        folder["usedBytes"] = used.usedBytes;
        folder["usedFiles"] = used.usedFiles;
        folder["measured"] = used.measured;
      }
    }
    folders.push_back(std::move(folder));
  }
  // Only whether a password is set is shown, never the password itself. "revision" is the
  // fingerprint that a later change sends back to detect a conflict.
  return {{"name", account.name},
          {"hasPassword", !account.password.empty()},
          {"folders", folders},
          {"ratio", account.ratio},
          {"maxLogins", account.maxLogins},
          {"maxLoginsPerIp", account.maxLoginsPerIp},
          {"timeoutSeconds", account.timeoutSeconds},
          {"maxUploadKBps", account.maxUploadKBps},
          {"maxDownloadKBps", account.maxDownloadKBps},
          {"allowedAddresses", account.allowedAddresses},
          {"deniedAddresses", account.deniedAddresses},
          {"downloadedBytes", account.bytesDownloaded()},
          {"uploadedBytes", account.bytesUploaded()},
          {"revision", channel::accountFingerprint(account)}};
}

// `base` is taken by value, so fields set before a refusal never reach the caller's account.
std::optional<Account> accountFromJson(const Json& body, Account base, std::string& error) {
  static const char* const kKnown[] = {"name",           "password",         "folders",
                                       "ratio",          "maxLogins",        "maxLoginsPerIp",
                                       "timeoutSeconds", "maxUploadKBps",    "maxDownloadKBps",
                                       "revision",       "allowedAddresses", "deniedAddresses"};
  // Every key is checked against kKnown first. "name" and "revision" are accepted here, but this
  // function does not apply them; the callers handle them.
  for (const auto& [key, value] : body.items()) {
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
      error = "no field \"" + key + "\" in an account";
      return std::nullopt;
    }
  }
  if (body.contains("password")) {
    if (!body["password"].is_string()) {
      error = "\"password\" must be a text";
      return std::nullopt;
    }
    base.password = body["password"].get<std::string>();
    // A new password is never a hash from outside, nor the mark that keeps one.
    if (base.password.find('\n') != std::string::npos || isPasswordHash(base.password)) {
      error = "\"password\" must be a password, not a hash or a text with line breaks";
      return std::nullopt;
    }
  } else if (!base.password.empty()) {
    base.password = kStoredPasswordMark;
  }
  // The reads stop at the first refused field, and its message is left in `error`.
  if (!readInt(body, "ratio", base.ratio, error) ||
      !readInt(body, "maxLogins", base.maxLogins, error) ||
      !readInt(body, "maxLoginsPerIp", base.maxLoginsPerIp, error) ||
      !readInt(body, "timeoutSeconds", base.timeoutSeconds, error) ||
      !readInt(body, "maxUploadKBps", base.maxUploadKBps, error) ||
      !readInt(body, "maxDownloadKBps", base.maxDownloadKBps, error)) {
    return std::nullopt;
  }
  // Checked with the rest of the account by the commit (checkAccount).
  for (const auto& [key, field] : {std::pair{"allowedAddresses", &Account::allowedAddresses},
                                   std::pair{"deniedAddresses", &Account::deniedAddresses}}) {
    if (body.contains(key)) {
      if (!body[key].is_string()) {
        error = std::string("\"") + key + "\" must be a text";
        return std::nullopt;
      }
      base.*field = body[key].get<std::string>();
    }
  }
  // A "folders" list replaces all of the account's folders; without it the existing folders stay.
  if (body.contains("folders")) {
    const Json& folders = body["folders"];
    if (!folders.is_array() || folders.size() > 1024) {
      error = "\"folders\" must be a list of at most 1024 folders";
      return std::nullopt;
    }
    base.directories.clear();
    for (const Json& folder : folders) {
      if (!folder.is_object() || !folder.contains("path") || !folder["path"].is_string() ||
          (folder.contains("rights") && !folder["rights"].is_string())) {
        error = "a folder is {\"path\": TEXT, \"rights\": \"read,list,...\"}";
        return std::nullopt;
      }
      AccountDirectory quota;
      // Quotas are read into a scratch AccountDirectory through member pointers, so both fields go
      // through one check.
      const std::pair<const char*, std::uint64_t AccountDirectory::*> quotaFields[] = {
          {"quotaBytes", &AccountDirectory::quotaBytes},
          {"quotaFiles", &AccountDirectory::quotaFiles}};
      for (const auto& [name, field] : quotaFields) {
        if (!folder.contains(name)) {
          continue;
        }
        const Json& amount = folder[name];
        // nlohmann keeps a non-negative integer as unsigned, so values from 0 to kMaxFolderQuota
        // pass, while -1 or 2.5 is refused.
        if (!amount.is_number_unsigned() || amount.get<std::uint64_t>() > kMaxFolderQuota) {
          error = std::string("a folder's \"") + name + "\" is a whole number from 0 to " +
                  std::to_string(kMaxFolderQuota) + " (0: none)";
          return std::nullopt;
        }
        quota.*field = amount.get<std::uint64_t>();
      }
      AccountDirectory directory;
      directory.path = folder["path"].get<std::string>();
      directory.quotaBytes = quota.quotaBytes;
      directory.quotaFiles = quota.quotaFiles;
      // The rights text is applied to an empty set (0). Without "rights", the folder keeps the
      // permissions that a new AccountDirectory starts with.
      if (folder.contains("rights")) {
        const std::optional<std::uint32_t> rights =
            applyRightsText(folder["rights"].get<std::string>(), 0, error);
        if (!rights) {
          return std::nullopt;
        }
        directory.permissions = *rights;
      }
      base.directories.push_back(std::move(directory));
    }
  }
  return base;
}

Json settingJson(const Setting& record) {
  Json value;
  // The JSON type of "value" follows the setting's kind, and the kind is written out too, so a
  // client knows what to send back.
  switch (record.kind) {
    case SettingKind::kInt:
      value = record.intValue;
      break;
    case SettingKind::kBool:
      value = record.boolValue;
      break;
    case SettingKind::kString:
      value = record.stringValue;
      break;
  }
  return {{"name", record.name},
          {"kind", channel::settingKindName(record.kind)},
          {"value", value},
          {"revision", channel::settingFingerprint(record)}};
}

std::optional<Setting> settingFromJson(const Setting& live, const Json& value, std::string& error) {
  // The result is a copy of the live setting with only its value replaced, so name, kind and
  // persistence always come from the server, not from the body.
  Setting record = live;
  switch (live.kind) {
    case SettingKind::kInt:
      // Integers outside the signed 32-bit range are refused before the cast, and so are floats
      // and texts.
      if (!value.is_number_integer() ||
          value.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
          value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
        error = live.name + " takes a whole number";
        return std::nullopt;
      }
      record.intValue = static_cast<std::int32_t>(value.get<std::int64_t>());
      break;
    case SettingKind::kBool:
      if (!value.is_boolean()) {
        error = live.name + " takes true or false";
        return std::nullopt;
      }
      record.boolValue = value.get<bool>();
      break;
    case SettingKind::kString:
      if (!value.is_string()) {
        error = live.name + " takes a text";
        return std::nullopt;
      }
      record.stringValue = value.get<std::string>();
      break;
  }
  return record;
}

}  // namespace vemo::web
