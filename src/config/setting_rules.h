// The rules a setting keeps wherever it enters: vemo-admin, the admin channel, the window
// and the settings file at start-up all ask here, so a value one of them refuses is
// refused by every other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings_store.h"

namespace vemo {

// Why `name` cannot name a setting (empty, too long, a blank or a control byte: the file
// ends a name at its first blank); empty when it can.
std::string settingNameProblem(std::string_view name);

// Why `record` cannot be stored: its name, its kind when the setting is one of the
// defaults, or its value (ports within 1-65535, TlsImplicitPort 0 for none; a numeric
// ListenAddress; no control bytes in a text but the line breaks of Greeting and Bye).
// Empty when it can.
std::string settingProblem(const Setting& record);

// Why `path` cannot be a folder path (no control bytes: a line feed would break every
// listing of it); empty when it can.
std::string folderPathProblem(std::string_view path);

struct SettingProblem {
  std::string name;
  std::string text;  // the whole message, naming the setting
};

// The problems of the saved settings in `proposed` that differ from `live` (or are new),
// and of the passive port range when either of its ends changed. A value that is already
// live is not held against a change of another setting.
std::vector<SettingProblem> settingChangeProblems(const std::vector<Setting>& live,
                                                  const std::vector<Setting>& proposed);

// The problems of every saved setting in `records`, and of the passive port range.
std::vector<SettingProblem> settingsProblems(const std::vector<Setting>& records);

// Start-up, after the settings file is read: each saved setting with a problem takes its
// default (a reversed passive range both of its defaults); a record whose name cannot be a
// setting, or a setting unknown here whose value breaks the rules, is dropped. Returns one
// line per problem for the text log.
std::vector<std::string> replaceBadSettings(SettingsStore& store, const std::string& installFolder);

}  // namespace vemo
