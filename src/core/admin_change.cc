// Parsing and checking administrators' changes, and applying them to copies.
#include "core/admin_change.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "accounts/account_edit.h"
#include "accounts/address_rules.h"
#include "accounts/password_hash.h"
#include "config/setting_rules.h"
#include "config/settings_names.h"
#include "core/admin_commit.h"
#include "core/admin_protocol.h"
#include "net/socket_address.h"

namespace vemo {
namespace {

// Bytes 0x00 to 0x1F and 0x7F count as control bytes; bytes from 0x80 up pass, so multi-byte text
// is accepted.
bool hasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

// Returns the first record with exactly this name, or null.
Setting* findRecord(std::vector<Setting>& records, const std::string& name) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Setting& record) { return record.name == name; });
  return it == records.end() ? nullptr : &*it;
}

// Every record is set as persistent, whatever its own flag says, through the store's set rules.
void setRecord(std::vector<Setting>& records, const Setting& record) {
  switch (record.kind) {
    case SettingKind::kInt:
      setIntIn(records, record.name, record.intValue, true);
      break;
    case SettingKind::kBool:
      setBoolIn(records, record.name, record.boolValue, true);
      break;
    case SettingKind::kString:
      setStringIn(records, record.name, record.stringValue, true);
      break;
  }
}

}  // namespace

std::optional<std::string> checkAccountName(std::string_view name) {
  if (name.empty()) {
    return "the user name is empty";
  }
  // A zero byte would end the name early in the accounts file; no client can send a name
  // with a control byte in USER, and one would break the lines that show it.
  if (name.size() > kMaxAccountNameBytes || hasControlByte(name)) {
    return "a user name has at most " + std::to_string(kMaxAccountNameBytes) +
           " bytes and no control byte";
  }
  return std::nullopt;
}

std::optional<std::string> checkFolders(const Account& account) {
  std::vector<std::string> keys;
  for (const AccountDirectory& directory : account.directories) {
    // Each folder is checked in this order, and the first problem found is returned: absolute
    // path, folderPathProblem, duplicate key, then quota.
    if (directory.path.empty() || directory.path[0] != '/') {
      return "the folder path \"" + directory.path + "\" is not absolute";
    }
    if (std::string problem = folderPathProblem(directory.path); !problem.empty()) {
      return problem;
    }
    const std::string key = directoryKey(directory.path);
    // Two folders of one account whose paths give the same directoryKey are refused; a key is
    // added only once all checks of its folder have passed.
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return "user \"" + account.name + "\" already has a folder named \"" + key + "\"";
    }
    if (directory.quotaBytes > kMaxFolderQuota || directory.quotaFiles > kMaxFolderQuota) {
      return "the quota of " + directory.path + " is larger than " +
             std::to_string(kMaxFolderQuota);
    }
    keys.push_back(key);
  }
  return std::nullopt;
}

std::optional<std::string> checkAddressRules(const Account& account) {
  // Both address lists go through one loop, the label naming the list that failed; the allowed
  // list is checked first.
  for (const auto& [label, text] : {std::pair{"allowed", &account.allowedAddresses},
                                    std::pair{"denied", &account.deniedAddresses}}) {
    if (const std::string problem = addressRulesProblem(*text); !problem.empty()) {
      return "the " + std::string(label) + " addresses of user \"" + account.name +
             "\" must be numeric addresses or CIDR blocks separated by commas (" + problem + ")";
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parseQuotaAmount(std::string_view text, bool bytes,
                                              std::string& error) {
  // Only the exact text "none" is taken as a word; "0" reaches the same 0 through the number path.
  if (text == "none") {
    return 0;
  }
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, failure] = std::from_chars(text.data(), end, value);
  std::uint64_t unit = 1;
  // A unit letter is looked for only in a bytes quota, and only as the single last character after
  // at least one digit.
  if (failure == std::errc() && at != text.data() && bytes && end - at == 1) {
    const std::string_view units = "KMGT";
    // Case is ignored: K, M, G and T give powers 0 to 3, so the unit is 1024 raised to power + 1,
    // and "4k" gives 4 * 1024 = 4096.
    const std::size_t power = units.find(static_cast<char>(std::toupper(*at)));
    if (power != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (power + 1));
    }
  }
  // Whole means digits followed by the end or by a recognised unit: "4X" leaves at on 'X' with
  // unit 1 and fails, as "4K" does for a files quota.
  const bool whole = failure == std::errc() && at != text.data() && (at == end || unit > 1);
  // The limit is tested by division before the multiply, so value * unit cannot overflow: with
  // unit 1024, any value above kMaxFolderQuota / 1024 is refused.
  if (!whole || value > kMaxFolderQuota / unit) {
    error = "a " + std::string(bytes ? "bytes" : "files") + " quota is a whole number from 0 to " +
            std::to_string(kMaxFolderQuota) + (bytes ? " (or with K, M, G or T)" : "") +
            ", 0 or none for no quota, not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  return value * unit;
}

std::optional<std::string> checkAccount(const Account& account) {
  // Name, then address rules, then folders; the first problem found is returned.
  if (std::optional<std::string> problem = checkAccountName(account.name)) {
    return problem;
  }
  if (std::optional<std::string> problem = checkAddressRules(account)) {
    return problem;
  }
  return checkFolders(account);
}

std::optional<std::string> checkFolderPath(std::string_view path) {
  std::string problem = folderPathProblem(path);
  return problem.empty() ? std::nullopt : std::optional<std::string>(std::move(problem));
}

std::optional<std::string> checkSettingName(std::string_view name) {
  std::string problem = settingNameProblem(name);
  return problem.empty() ? std::nullopt : std::optional<std::string>(std::move(problem));
}

std::optional<std::string> checkSetting(const Setting& record) {
  if (std::optional<std::string> problem = checkSettingName(record.name)) {
    return problem;
  }
  // A record that is not persistent is refused here, so a parsed set line must carry the
  // persistent flag to pass.
  if (!record.persistent) {
    return "\"" + record.name + "\" is worked out at run time and cannot be set";
  }
  return std::nullopt;
}

std::vector<std::string> checkSettingValues(const std::vector<Setting>& live,
                                            const std::vector<Setting>& proposed) {
  std::vector<std::string> texts;
  for (SettingProblem& problem : settingChangeProblems(live, proposed)) {
    texts.push_back(std::move(problem.text));
  }
  return texts;
}

std::optional<std::string> checkBanAddress(std::string_view ip) {
  const std::optional<SocketAddress> address = SocketAddress::parse(std::string(ip));
  if (!address) {
    return "'" + std::string(ip) +
           "' is not an IPv4 address in dotted-quad form (such as 10.0.0.7) nor an IPv6 "
           "address (such as 2001:db8::7)";
  }
  if (address->isUnspecified()) {
    return std::string(ip) + " is no client's address";
  }
  return std::nullopt;
}

bool isDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const bool digits =
        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The checks short-circuit, so stoi only ever sees one to three digits and cannot throw or
    // overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || !digits ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string::npos) {
      break;
    }
    start = dot + 1;
  }
  return parts == 4;
}

std::optional<std::string> clientAddressText(const std::string& text) {
  // A dotted quad is returned as written; other text needs a colon and comes back as SocketAddress
  // renders it, so two spellings of one IPv6 address give one text.
  if (isDottedQuad(text)) {
    return text;
  }
  if (text.find(':') == std::string::npos) {
    return std::nullopt;
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(text);
  return address ? std::optional<std::string>(address->text()) : std::nullopt;
}

std::optional<std::vector<AdminChange>> parseCommitBody(
    const std::vector<std::vector<std::string>>& body, std::string& error) {
  using channel::parseAccountFields;
  using channel::parseFolderFields;
  using channel::parseSettingFields;
  std::vector<AdminChange> changes;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const std::vector<std::string>& line = body[i];
    AdminChange change;
    // Every line needs the verb and, for all but ban lines, an expected fingerprint in line[1],
    // which is why good starts as size >= 2.
    const std::string verb = line.empty() ? "" : line[0];
    bool good = line.size() >= 2;
    if (verb == "put-user" && good) {
      std::size_t folders = 0;
      std::optional<Account> account = parseAccountFields(line, 2, folders);
      // The account fields give the number of folder lines that follow; that many must remain in
      // the body, and each is consumed by advancing i.
      good = account && folders <= body.size() - i - 1;
      for (std::size_t f = 0; good && f < folders; ++f) {
        const std::optional<AccountDirectory> folder = parseFolderFields(body[++i]);
        good = folder.has_value();
        if (good) {
          account->directories.push_back(*folder);
        }
      }
      // An empty optional from checkAccount means no problem, so the negation lets a sound account
      // through.
      good = good && !checkAccount(*account);
      if (good) {
        change.kind = AdminChange::Kind::kPutUser;
        change.account = std::move(*account);
      }
    } else if (verb == "delete-user" && line.size() == 3) {
      // delete-user takes exactly the verb, the expected fingerprint and the name.
      change.kind = AdminChange::Kind::kDeleteUser;
      change.name = line[2];
    } else if (verb == "set" && good) {
      const std::optional<Setting> record = parseSettingFields(line, 2);
      good = record && !checkSetting(*record);
      if (good) {
        change.kind = AdminChange::Kind::kSet;
        change.setting = *record;
      }
    } else if ((verb == "ban-add" || verb == "ban-remove") && line.size() == 2) {
      change.kind = verb == "ban-add" ? AdminChange::Kind::kBanAdd : AdminChange::Kind::kBanRemove;
      change.ip = line[1];
      // Any entry may be taken off; a new one must be an address the listener can match.
      good = change.kind == AdminChange::Kind::kBanRemove || !checkBanAddress(line[1]);
    } else {
      good = false;
    }
    if (!good) {
      error = "line " + std::to_string(i + 2) + " of the commit is not a change this module takes";
      return std::nullopt;
    }
    // Ban lines carry no fingerprint; every other change keeps line[1] as what it expects to find.
    if (change.kind != AdminChange::Kind::kBanAdd && change.kind != AdminChange::Kind::kBanRemove) {
      change.expect = line[1];
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string applyToCopies(const std::vector<AdminChange>& changes, AdminState& state) {
  for (const AdminChange& change : changes) {
    if (change.kind == AdminChange::Kind::kPutUser ||
        change.kind == AdminChange::Kind::kDeleteUser) {
      const std::string& name =
          change.kind == AdminChange::Kind::kPutUser ? change.account.name : change.name;
      auto live = std::find_if(state.accounts.begin(), state.accounts.end(),
                               [&](const Account& account) { return account.name == name; });
      const bool exists = live != state.accounts.end();
      // The expectation is the live account's fingerprint, or kAbsent when no such account exists,
      // so a put-user for a new name must expect kAbsent.
      if ((exists ? channel::accountFingerprint(*live) : std::string(channel::kAbsent)) !=
          change.expect) {
        // The first failing change ends the pass, and the changes before it have already been
        // applied to the copies.
        return "user \"" + name + "\" was changed by someone else meanwhile";
      }
      if (change.kind == AdminChange::Kind::kDeleteUser) {
        if (!exists) {
          return "user \"" + name + "\" does not exist";
        }
        state.accounts.erase(live);
      } else if (exists) {
        const std::string stored = live->password;
        *live = change.account;  // the live byte totals stay with the live account
        if (live->password == kStoredPasswordMark) {
          live->password = stored;  // the change names no new password
        }
      } else if (change.account.password == kStoredPasswordMark) {
        // A new account has no stored password to keep, so the mark is refused for it.
        return "user \"" + name + "\" has no stored password to keep";
      } else {
        Account added = change.account;
        // A new account starts with zero byte totals, whatever the change carried.
        added.setBytesDownloaded(0);
        added.setBytesUploaded(0);
        state.accounts.push_back(std::move(added));
      }
    } else if (change.kind == AdminChange::Kind::kSet) {
      const Setting* live = findRecord(state.settings, change.setting.name);
      // A live record worked out at run time cannot be overwritten, even when the fingerprint
      // matches.
      if (live != nullptr && !live->persistent) {
        return "\"" + live->name + "\" is worked out at run time and cannot be set";
      }
      if ((live != nullptr ? channel::settingFingerprint(*live) : std::string(channel::kAbsent)) !=
          change.expect) {
        return "setting \"" + change.setting.name + "\" was changed by someone else meanwhile";
      }
      setRecord(state.settings, change.setting);
      // The flags accumulate: once any change sets "Active" or the statistics period, they stay
      // set for the whole commit.
      state.flags.takeActive |= change.setting.name == kSettingServerActive;
      state.flags.takeStats |= change.setting.name == kSettingStatisticsPeriod;
    }
  }
  // An empty text means every change was applied.
  return "";
}

}  // namespace vemo
