// vemo-admin setting ...: the named settings of VemoFTP.ini with their kinds.
#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string_view>

#include "accounts/account_list.h"
#include "accounts/accounts_file.h"
#include "cli_session.h"
#include "command_families.h"
#include "config/setting_rules.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/admin_change.h"
#include "core/admin_protocol.h"
#include "json_writer.h"
#include "platform/file_util.h"
#include "value_text.h"

namespace vemo::admin {
namespace {

// A setting name paired with the reason setSetting gives for refusing it; the reason is spliced in
// right after the quoted name, so it must read as the rest of that sentence.
struct RunTimeSetting {
  const char* name;
  const char* why;
};

// Settings worked out at each start and never saved: setting them here would change
// nothing, so the tool says why instead.
constexpr std::array<RunTimeSetting, 4> kRunTimeSettings = {{
    {kSettingInstallPath,
     "is the install folder itself, found at each start from the registry value \"Path\" "
     "(or the default beside plugin-host); to move it, change that value"},
    {kSettingWindowOpen, "is run-time state of the admin window"},
    {kSettingWindowMade, "is run-time state of the admin window"},
    {kSettingBinLogPath, "is always VemoFTP.binlog in the install folder, set at each start"},
}};

// Gives the bare value. Ints are decimal, bools are "Yes" or "No", and every other kind is the
// stored string unquoted. `setting get --value` prints this, and settingLine uses it for every
// kind but strings.
std::string rawValue(const Setting& record) {
  switch (record.kind) {
    case SettingKind::kInt:
      return std::to_string(record.intValue);
    case SettingKind::kBool:
      return record.boolValue ? "Yes" : "No";
    default:
      return record.stringValue;
  }
}

// Only strings go through quotedForDisplay; other kinds use rawValue. For a saved int setting
// named Port holding 21, this gives "Port = 21 (int)". A run-time string setting instead ends with
// ", run-time, not saved)".
std::string settingLine(const Setting& record) {
  const std::string value =
      record.kind == SettingKind::kString ? quotedForDisplay(record.stringValue) : rawValue(record);
  return record.name + " = " + value + " (" + channel::settingKindName(record.kind) +
         (record.persistent ? ")" : ", run-time, not saved)");
}

// Scans a snapshot in store order and returns the first record whose name matches exactly, so
// "port" does not find "Port". The result is empty when no name matches.
std::optional<Setting> findSetting(SettingsStore& store, const std::string& name) {
  for (Setting& record : store.Snapshot()) {
    if (record.name == name) {
      return std::move(record);
    }
  }
  return std::nullopt;
}

// Writes one object with name, kind, value and saved. Unlike rawValue, the value keeps its JSON
// type: a number for ints, true/false for bools, and a string otherwise.
void settingJson(JsonWriter& json, const Setting& record) {
  json.beginObject()
      .member("name", record.name)
      .member("kind", channel::settingKindName(record.kind));
  // The key is written on its own because the call that writes the value depends on the kind.
  json.key("value");
  switch (record.kind) {
    case SettingKind::kInt:
      json.value(record.intValue);
      break;
    case SettingKind::kBool:
      json.value(record.boolValue);
      break;
    default:
      json.value(record.stringValue);
  }
  // "saved" is the persistent flag, so run-time settings show false here.
  json.member("saved", record.persistent).endObject();
}

// Opens the session without changes and prints every record of one snapshot, in snapshot order, as
// either one JSON object or one settingLine per line.
int listSettings(CliSession& session, const CommandArgs& args) {
  if (!session.open(false)) {
    return kExitFailed;
  }
  if (args.has("json")) {
    JsonWriter json;
    json.beginObject().key("settings").beginArray();
    for (const Setting& record : session.settings().Snapshot()) {
      settingJson(json, record);
    }
    session.out() << json.endArray().endObject().text();
    return kExitOk;
  }
  // Text output reads a fresh snapshot; the JSON branch above has already returned.
  for (const Setting& record : session.settings().Snapshot()) {
    session.out() << settingLine(record) << "\n";
  }
  return kExitOk;
}

int getSetting(CliSession& session, const CommandArgs& args) {
  if (!session.open(false)) {
    return kExitFailed;
  }
  // The command table entry takes exactly one operand, so operands[0] is the name.
  const std::optional<Setting> record = findSetting(session.settings(), args.operands[0]);
  if (!record) {
    reportError(session, "there is no setting \"" + args.operands[0] +
                             "\" (names are case-sensitive; see: vemo-admin setting list)");
    return kExitFailed;
  }
  // --json is tested first, so it wins when both --json and --value are given.
  if (args.has("json")) {
    JsonWriter json;
    settingJson(json, *record);
    session.out() << json.text();
    return kExitOk;
  }
  session.out() << (args.has("value") ? rawValue(*record) : settingLine(*record)) << "\n";
  return kExitOk;
}

// The kind a --int/--bool/--string flag asks for, if any; false when several are given.
bool requestedKind(const CommandArgs& args, std::optional<SettingKind>& kind) {
  // Counts how many of the three flags are present. With none, `kind` stays empty and the result
  // is true. With --int and --bool, flags reaches 2 and the result is false, so setSetting stops
  // before `kind` is used.
  int flags = 0;
  for (const auto& [flag, value] :
       {std::pair{"int", SettingKind::kInt}, std::pair{"bool", SettingKind::kBool},
        std::pair{"string", SettingKind::kString}}) {
    if (args.has(flag)) {
      kind = value;
      ++flags;
    }
  }
  return flags <= 1;
}

// A file the server would not read is somebody's own: the tool does not write over it.
bool isSettingsFile(const std::string& path) {
  // Every state other than kUnreadable passes, so only an unreadable file blocks the write.
  return settingsFileState(path) != SettingsFileState::kUnreadable;
}

// Stores the value in the store with the kind; false when the text does not fit the kind.
bool setValue(SettingsStore& store, const std::string& name, SettingKind kind,
              const std::string& text) {
  // A value reaches the store only when the text parses for the kind; on a parse failure the store
  // is left as it was. Strings take any text, so this branch always succeeds.
  if (kind == SettingKind::kInt) {
    const std::optional<std::int32_t> value = parseInt32(text);
    if (value) {
      store.SetInt(name.c_str(), *value, true);
    }
    return value.has_value();
  }
  if (kind == SettingKind::kBool) {
    const std::optional<bool> value = parseYesNo(text);
    if (value) {
      store.SetBool(name.c_str(), *value, true);
    }
    return value.has_value();
  }
  store.SetString(name.c_str(), text, true);
  return true;
}

// Changing the key leaves the accounts file unreadable unless it is enciphered anew.
bool reencryptAccounts(CliSession& session, const std::string& oldKey, const std::string& newKey) {
  // Reads the accounts with the old key, rebuilds the image from its accounts, ban list and
  // transfer mark, and writes it under the new key. setSetting calls this again with the keys
  // swapped to undo the change.
  const AccountsFileRead read = readAccountsFile(session.accountsFile(), oldKey);
  // With no accounts file there is nothing to encipher, which counts as success.
  if (read.state == AccountsFileState::kMissing) {
    return true;
  }
  if (read.state != AccountsFileState::kLoaded) {
    reportError(session, "the accounts file " + session.accountsFile() +
                             " cannot be read with the current key; nothing was changed.");
    return false;
  }
  const std::string image =
      buildAccountsImage(read.image.accounts, read.image.banList, read.image.transferMark);
  if (!writeAccountsFile(session.accountsFile(), image, newKey)) {
    reportError(session, "cannot write " + session.accountsFile() + "; nothing was changed.");
    return false;
  }
  return true;
}

// The flag, run-time and name checks all run before the session is opened, so a bad call opens
// nothing. Opening for changes comes next.
int setSetting(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  const std::string& text = args.operands[1];
  std::optional<SettingKind> kind;
  if (!requestedKind(args, kind)) {
    reportError(session, "give at most one of --int, --bool, --string");
    return kExitUsage;
  }
  // Run-time names are refused with kExitFailed, not the usage code that the other checks return.
  for (const RunTimeSetting& runTime : kRunTimeSettings) {
    if (name == runTime.name) {
      reportError(session,
                  "\"" + name + "\" " + runTime.why + "; it is never saved, so it cannot be set.");
      return kExitFailed;
    }
  }
  if (const std::optional<std::string> problem = checkSettingName(name)) {
    reportError(session, *problem + "; nothing was changed.");
    return kExitUsage;
  }
  if (!session.open(true)) {
    return kExitFailed;
  }
  // The running module writes its settings file itself.
  if (!session.live() && !isSettingsFile(session.settingsFile())) {
    // This is only checked offline; a live module is left to write its own file.
    reportError(
        session,
        session.settingsFile() +
            " is not a settings file this server reads (its first lines are not "
            "\"# TSettings v2\" and an empty line, or it is not text); nothing was changed.");
    return kExitFailed;
  }
  // The existing record supplies the kind when no flag is given. A flag overrides it, so
  // `--string` on an int setting stores it as a string.
  const std::optional<Setting> existing = findSetting(session.settings(), name);
  if (!kind && !existing) {
    reportError(session, "there is no setting \"" + name +
                             "\" (names are case-sensitive); to create it, give its kind with "
                             "--int, --bool or --string. Nothing was changed.");
    return kExitFailed;
  }
  const SettingKind chosen = kind ? *kind : existing->kind;
  // The key is read before the change so that a changed AccountsKey can be detected by comparing
  // it with newKey later.
  const std::string oldKey = accountsKey(session.settings());
  // This copy of the old values lets checkSettingValues compare the state before the change with
  // the state after it.
  const std::vector<Setting> before = session.settings().Snapshot();
  // A string value never fails to parse, so the message only has to cover int and bool.
  if (!setValue(session.settings(), name, chosen, text)) {
    reportError(session, std::string("\"") + name + "\" is " + channel::settingKindName(chosen) +
                             (chosen == SettingKind::kInt
                                  ? ": give a whole number within 32 bits"
                                  : ": give yes or no (also true/false, on/off, 1/0)"));
    return kExitUsage;
  }
  // Only the copy in this process has the value yet: nothing is saved when it is refused.
  const std::vector<std::string> problems =
      checkSettingValues(before, session.settings().Snapshot());
  // Every problem found is reported, each with its own "nothing was changed".
  if (!problems.empty()) {
    for (const std::string& problem : problems) {
      reportError(session, problem + "; nothing was changed.");
    }
    return kExitUsage;
  }
  // A running module saves its accounts under the new key with the settings.
  const std::string newKey = accountsKey(session.settings());
  // For example, setting AccountsKey offline to a new value re-enciphers the accounts file here.
  // Setting it to its current value does nothing to the file.
  const bool reencrypt = newKey != oldKey && !session.live();
  // The accounts are rewritten before the settings are saved. A failure here therefore leaves both
  // files under the old key.
  if (reencrypt && !reencryptAccounts(session, oldKey, newKey)) {
    return kExitFailed;
  }
  if (!session.saveSettings()) {
    // Put the accounts file back under the key the settings file still names.
    if (reencrypt) {
      // The keys are swapped so the accounts return to the key still recorded in the settings
      // file.
      reencryptAccounts(session, newKey, oldKey);
    }
    return kExitFailed;
  }
  if (chosen == SettingKind::kString &&
      (text.find("\\r") != std::string::npos || text.find("\\n") != std::string::npos ||
       text.find("\\\"") != std::string::npos)) {
    session.err() << "vemo-admin: warning: the settings file reads \\r, \\n and \\\" back as "
                     "a carriage return, a line feed and a quote.\n";
  }
  // The record is read back from the store, so the line shows the value and kind as they are now
  // held.
  session.out() << settingLine(*findSetting(session.settings(), name)) << "\n";
  return kExitOk;
}

// The two numbers bound the operand count, and the option words list the flags each command
// accepts. The boolean is true exactly where the handler opens the session for changes.
constexpr CliCommand kSettingCommands[] = {
    {"setting", "list", "[--json]",
     "List every setting in file order: name, value and kind (int, bool or string); "
     "run-time settings are marked.",
     0, 0, "json", false, listSettings},
    {"setting", "get", "NAME [--value|--json]",
     "Show one setting with its kind; --value prints the bare value (strings as they are, "
     "bools as Yes or No).",
     1, 1, "value json", false, getSetting},
    {"setting", "set", "NAME VALUE [--int|--bool|--string]",
     "Set a setting and save the settings file. It keeps its kind unless one is given; a new "
     "name needs one. Bools take yes/no. InstallPath, BinLogPath, MainDialog and "
     "MainDialogAlloc are worked out at run time and cannot be set. Setting AccountsKey "
     "enciphers the accounts file anew with the new key. Use -- before a VALUE that starts "
     "with --; in bash, $'Hello\\r\\nWorld' gives a Greeting of two lines.",
     2, 2, "int bool string", true, setSetting},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const CliCommand> settingCommands() {
  return kSettingCommands;
}

}  // namespace vemo::admin
