// The value rules of the settings, and start-up's repair of a file that breaks them.
#include "config/setting_rules.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "config/hook_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "net/address_blocks.h"
#include "net/host_port.h"
#include "net/socket_address.h"

namespace vemo {
namespace {

// Long enough for any name of ours and anyone's; the file keeps a name on one line.
constexpr std::size_t kMaxSettingNameBytes = 256;

// The lowest port a setting allows. The highest, 65535, is fixed in intProblem.
struct PortRule {
  const char* name;
  std::int32_t least;  // 0 where 0 means "none"
};

// Only TlsImplicitPort may be 0.
constexpr PortRule kPortRules[] = {
    {kSettingPort, 1},
    {kSettingPassivePortFirst, 1},
    {kSettingPassivePortLast, 1},
    {kSettingTlsImplicitPort, 0},
};

// The cast to unsigned char keeps bytes 0x80 and above, such as UTF-8, from counting as control
// bytes.
bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The text as a message may show it: control bytes and blanks as \xNN, cut when long.
std::string shown(std::string_view text) {
  // For example, "a b\n" is shown as "a\x20b\x0A". Text longer than 64 bytes is cut and ends in
  // "...".
  constexpr std::size_t kShownBytes = 64;
  std::string out;
  for (const char c : text.substr(0, kShownBytes)) {
    if (isControl(c) || c == ' ') {
      // "\xNN" is four characters plus the terminating NUL.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return text.size() > kShownBytes ? out + "..." : out;
}

// Does a linear search of the default table. It returns nullptr for a name with no default.
const DefaultSetting* defaultFor(std::string_view name) {
  for (const DefaultSetting& entry : defaultSettings()) {
    if (name == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

// The "?" after the switch covers a kind value outside the three enumerators.
const char* kindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::kInt:
      return "a whole number";
    case SettingKind::kBool:
      return "Yes or No";
    case SettingKind::kString:
      return "a text";
  }
  return "?";
}

// Only the greeting and the goodbye text may span lines.
bool allowsLineBreaks(std::string_view name) {
  return name == kSettingGreeting || name == kSettingGoodbye;
}

// The checks run in order (control bytes, Language, ListenAddress, ProxyFrom, then the two
// host-and-port addresses), and the first problem found is returned.
std::string textProblem(const Setting& record) {
  // The accounts key is opaque bytes; a control byte there harms no one and changing the
  // rule would make accounts files unreadable.
  if (record.name == kSettingAccountsKey) {
    return "";
  }
  const bool lineBreaks = allowsLineBreaks(record.name);
  for (const char c : record.stringValue) {
    // In Greeting and Goodbye, CR, LF and tab pass. Any other control byte is refused, in every
    // setting checked here.
    if (isControl(c) && !(lineBreaks && (c == '\r' || c == '\n' || c == '\t'))) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(c));
      return record.name + " must not hold control bytes (it holds " + byte +
             (lineBreaks ? "; only line breaks and tabs are allowed in it)" : ")");
    }
  }
  if (record.name == kSettingLanguage && record.stringValue != kLanguageChinese &&
      record.stringValue != kLanguageEnglish) {
    return "Language must be \"zh\" (Chinese) or \"en\" (English), not \"" +
           shown(record.stringValue) + "\"";
  }
  if (record.name == kSettingListenAddress) {
    const std::string& text = record.stringValue;
    // The two "any address" forms are accepted as literal text, before any parsing.
    if (text != "::" && text != "0.0.0.0" && !SocketAddress::parse(text)) {
      return "ListenAddress must be a numeric IPv4 or IPv6 address of this machine, \"::\" or "
             "\"0.0.0.0\" (not \"" +
             shown(text) + "\")";
    }
  }
  if (record.name == kSettingProxyFrom) {
    std::string problem;
    if (!AddressBlocks::parse(record.stringValue, &problem)) {
      return "ProxyFrom must list the balancers' numeric addresses or CIDR blocks, separated "
             "by commas (" +
             problem + ")";
    }
  }
  // For these two settings, empty means the listener is off.
  if ((record.name == kSettingWebAdminAddress || record.name == kSettingMetricsAddress) &&
      !record.stringValue.empty() && !parseHostPort(record.stringValue)) {
    return record.name + " must be empty (off) or a numeric address and port, such as " +
           "\"127.0.0.1:8021\" or \"[::1]:8021\" (not \"" + shown(record.stringValue) + "\")";
  }
  return "";
}

// All ranges are inclusive and chosen by the setting's name. An int setting not named here gets no
// value check and returns "".
std::string intProblem(const Setting& record) {
  if (record.name == kSettingPasswordHashCost &&
      (record.intValue < kPasswordHashCostLeast || record.intValue > kPasswordHashCostMost)) {
    return record.name + " must be from " + std::to_string(kPasswordHashCostLeast) + " to " +
           std::to_string(kPasswordHashCostMost) + ", not " + std::to_string(record.intValue);
  }
  if (record.name == kSettingLoginCacheSeconds &&
      (record.intValue < 0 || record.intValue > kLoginCacheSecondsMost)) {
    return record.name + " must be from 0 to " + std::to_string(kLoginCacheSecondsMost) +
           " (0: logins are not remembered), not " + std::to_string(record.intValue);
  }
  if (record.name == kSettingTransferLogMaxSize &&
      (record.intValue < 0 || record.intValue > kTransferLogMaxSizeMost)) {
    return record.name + " must be from 0 to " + std::to_string(kTransferLogMaxSizeMost) +
           " KiB (0: the transfer log is never rotated), not " + std::to_string(record.intValue);
  }
  if (record.name == kSettingTransferLogKeep &&
      (record.intValue < 1 || record.intValue > kTransferLogKeepMost)) {
    return record.name + " must be from 1 to " + std::to_string(kTransferLogKeepMost) + ", not " +
           std::to_string(record.intValue);
  }
  if (record.name == kSettingWebAdminIdleSeconds &&
      (record.intValue < kWebAdminIdleSecondsLeast || record.intValue > kWebAdminIdleSecondsMost)) {
    return record.name + " must be from " + std::to_string(kWebAdminIdleSecondsLeast) + " to " +
           std::to_string(kWebAdminIdleSecondsMost) + " seconds, not " +
           std::to_string(record.intValue);
  }
  if (record.name == kSettingQuotaRescanSeconds &&
      (record.intValue < 0 || record.intValue > kQuotaRescanSecondsMost)) {
    return record.name + " must be from 0 to " + std::to_string(kQuotaRescanSecondsMost) +
           " (0: quota folders are measured at start only), not " + std::to_string(record.intValue);
  }
  // For example, PassivePortFirst 0 gives "must be a port from 1 to 65535, not 0", while
  // TlsImplicitPort 0 passes.
  for (const PortRule& rule : kPortRules) {
    if (record.name == rule.name && (record.intValue < rule.least || record.intValue > 65535)) {
      return record.name + " must be a port from " + std::to_string(rule.least) + " to 65535" +
             (rule.least == 0 ? " (0: none)" : "") + ", not " + std::to_string(record.intValue);
    }
  }
  return "";
}

// Returns the first record with that name. The pointer points into records and is valid only while
// that vector is unchanged.
const Setting* findIn(const std::vector<Setting>& records, std::string_view name) {
  const auto it = std::find_if(records.begin(), records.end(),
                               [name](const Setting& record) { return record.name == name; });
  return it == records.end() ? nullptr : &*it;
}

// Returns nothing when the setting is missing or is not stored as a whole number.
std::optional<std::int32_t> intIn(const std::vector<Setting>& records, std::string_view name) {
  const Setting* record = findIn(records, name);
  if (record == nullptr || record->kind != SettingKind::kInt) {
    return std::nullopt;
  }
  return record->intValue;
}

// Empty when the passive range is in order (or either end is missing).
std::string passiveRangeProblem(const std::vector<Setting>& records) {
  const std::optional<std::int32_t> first = intIn(records, kSettingPassivePortFirst);
  const std::optional<std::int32_t> last = intIn(records, kSettingPassivePortLast);
  // Equal ends pass, which gives a single passive port.
  if (!first || !last || *first <= *last) {
    return "";
  }
  return "the passive port range is reversed: PassivePortFirst (" + std::to_string(*first) +
         ") must not be above PassivePortLast (" + std::to_string(*last) + ")";
}

// Compares everything but the name, including whether the setting is persistent.
bool sameValue(const Setting& a, const Setting& b) {
  return a.kind == b.kind && a.intValue == b.intValue && a.boolValue == b.boolValue &&
         a.stringValue == b.stringValue && a.persistent == b.persistent;
}

}  // namespace

// Checks the name alone: not empty, at most 256 bytes, and no blank or control byte.
std::string settingNameProblem(std::string_view name) {
  if (name.empty()) {
    return "a setting name must not be empty";
  }
  if (name.size() > kMaxSettingNameBytes) {
    return "a setting name must not be longer than " + std::to_string(kMaxSettingNameBytes) +
           " bytes";
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return isControl(c) || c == ' '; })) {
    return "a setting name must be printable, without blanks or control bytes (not \"" +
           shown(name) + "\")";
  }
  return "";
}

// The checks run in order: the name, the kind against the default's kind (for known names only),
// the hook rules, then the value rules of the record's kind. Bool settings have no value rule.
std::string settingProblem(const Setting& record) {
  std::string problem = settingNameProblem(record.name);
  if (!problem.empty()) {
    return problem;
  }
  if (const DefaultSetting* entry = defaultFor(record.name);
      entry != nullptr && entry->kind != record.kind) {
    return record.name + " must be " + kindName(entry->kind) + ", not " + kindName(record.kind);
  }
  // The hook rules run before the kind-specific rules. A hook setting with a problem returns here
  // without reaching textProblem or intProblem.
  if (problem = hookSettingProblem(record); !problem.empty()) {
    return problem;
  }
  switch (record.kind) {
    case SettingKind::kInt:
      return intProblem(record);
    case SettingKind::kString:
      return textProblem(record);
    case SettingKind::kBool:
      break;
  }
  return "";
}

// Only control bytes are refused. Any other character, such as a space, is allowed in a folder
// path.
std::string folderPathProblem(std::string_view path) {
  if (std::any_of(path.begin(), path.end(), isControl)) {
    return "a folder path must not hold control bytes such as a line feed (not \"" + shown(path) +
           "\")";
  }
  return "";
}

// Checks only persistent records that are new or differ from their live value, so a value that was
// already there is not blamed on this change. The passive range is checked only when either end
// changed. It is checked on the proposed set and reported under PassivePortFirst.
std::vector<SettingProblem> settingChangeProblems(const std::vector<Setting>& live,
                                                  const std::vector<Setting>& proposed) {
  std::vector<SettingProblem> problems;
  bool passiveChanged = false;
  for (const Setting& record : proposed) {
    if (!record.persistent) {
      continue;
    }
    const Setting* before = findIn(live, record.name);
    if (before != nullptr && sameValue(*before, record)) {
      continue;
    }
    passiveChanged |=
        record.name == kSettingPassivePortFirst || record.name == kSettingPassivePortLast;
    std::string problem = settingProblem(record);
    if (!problem.empty()) {
      problems.push_back({record.name, std::move(problem)});
    }
  }
  if (passiveChanged) {
    std::string problem = passiveRangeProblem(proposed);
    if (!problem.empty()) {
      problems.push_back({kSettingPassivePortFirst, std::move(problem)});
    }
  }
  return problems;
}

// Checks every persistent record whether or not it changed, and always checks the passive range.
std::vector<SettingProblem> settingsProblems(const std::vector<Setting>& records) {
  std::vector<SettingProblem> problems;
  for (const Setting& record : records) {
    std::string problem = record.persistent ? settingProblem(record) : "";
    if (!problem.empty()) {
      problems.push_back({record.name, std::move(problem)});
    }
  }
  std::string problem = passiveRangeProblem(records);
  if (!problem.empty()) {
    problems.push_back({kSettingPassivePortFirst, std::move(problem)});
  }
  return problems;
}

// Runs inside store.update. A bad persistent record that has a default is kept and reset to that
// default. One without a default is dropped. Each case adds a message line, and the lines are
// returned.
std::vector<std::string> replaceBadSettings(SettingsStore& store,
                                            const std::string& installFolder) {
  std::vector<std::string> lines;
  store.update([&](std::vector<Setting>& records) {
    std::vector<Setting> kept;
    std::vector<const DefaultSetting*> restore;
    for (Setting& record : records) {
      const std::string problem = record.persistent ? settingProblem(record) : "";
      if (problem.empty()) {
        kept.push_back(std::move(record));
        continue;
      }
      const DefaultSetting* entry = defaultFor(record.name);
      if (entry != nullptr) {
        lines.push_back("Settings file: " + problem + "; the default is used instead");
        // The record is kept now, and setDefaultIn resets it after records has been replaced by
        // kept.
        kept.push_back(std::move(record));
        restore.push_back(entry);
      } else {
        lines.push_back("Settings file: " + problem + "; that line is left out");
      }
    }
    records = std::move(kept);
    for (const DefaultSetting* entry : restore) {
      setDefaultIn(records, *entry, installFolder);
    }
    // The range is checked only after the defaults are restored, so a reset end is judged by its
    // default value.
    const std::string problem = passiveRangeProblem(records);
    if (!problem.empty()) {
      lines.push_back("Settings file: " + problem + "; the default range is used instead");
      // Both ends are reset, even when only one end caused the problem, so the range comes
      // entirely from the defaults.
      for (const char* name : {kSettingPassivePortFirst, kSettingPassivePortLast}) {
        setDefaultIn(records, *defaultFor(name), installFolder);
      }
    }
  });
  return lines;
}

}  // namespace vemo
