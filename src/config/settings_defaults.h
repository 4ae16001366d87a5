// The default settings: one table, walked in order at start-up. Its order is also the
// order of the lines of a fresh settings file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/settings_store.h"

namespace vemo {

struct DefaultSetting {
  const char* name;
  SettingKind kind;
  std::int32_t intValue;
  bool boolValue;
  // For strings: the text, or the file name appended to the install folder.
  const char* text;
  bool inInstallFolder;
  bool persistent;
};

// The whole table, in start-up order.
std::span<const DefaultSetting> defaultSettings();

// The value of a string default for the given install folder.
std::string defaultStringValue(const DefaultSetting& entry, const std::string& installFolder);

// Sets `entry`'s default value (and kind) in `records`, which the store's lock guards.
void setDefaultIn(std::vector<Setting>& records, const DefaultSetting& entry,
                  const std::string& installFolder);

// Sets every default on `store`, in table order, as one change.
void applyDefaultSettings(SettingsStore& store, const std::string& installFolder);

}  // namespace vemo
