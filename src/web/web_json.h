// The REST API's JSON: accounts and settings as the API shows them (never a password or
// its hash), and what a request body may say about them, checked before any change is
// made of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/account.h"
#include "config/settings_store.h"
#include "ftp/folder_quotas.h"

namespace vemo::web {

using Json = nlohmann::json;

// The most a request body may hold, and how deep its objects and arrays may nest.
inline constexpr std::size_t kMaxBodyBytes = 256 * 1024;
inline constexpr int kMaxJsonDepth = 8;

// A request body as a JSON object; nothing, with `error`, for anything else (not JSON,
// too deep, not an object).
std::optional<Json> parseBody(std::string_view body, std::string& error);

// An account as shown: name, whether a password is set, folders with rights in words,
// limits, totals, and its revision (what a change names to be refused when the account
// changed meanwhile). A folder carries its quota ("quotaBytes", "quotaFiles"; 0: none) and,
// when `usage` has it, what it holds ("usedBytes", "usedFiles", "measured").
Json accountJson(const Account& account, const std::vector<FolderQuotaUsage>& usage = {});

// `base` (the live account, or a new one named `name`) with what `body` sets: "password"
// (a new one; absent keeps the stored one), "folders" ([{"path", "rights", "quotaBytes",
// "quotaFiles"}], replacing
// all), "ratio", "maxLogins", "maxLoginsPerIp", "timeoutSeconds", "maxUploadKBps",
// "maxDownloadKBps". Unknown fields and wrong types are refused (`error`).
std::optional<Account> accountFromJson(const Json& body, Account base, std::string& error);

// A setting as shown: name, kind, value, revision.
Json settingJson(const Setting& record);
// `live` with the value `value` (a number, true/false, or a text, as the setting's kind);
// nothing with `error` when the type does not fit.
std::optional<Setting> settingFromJson(const Setting& live, const Json& value, std::string& error);

}  // namespace vemo::web
