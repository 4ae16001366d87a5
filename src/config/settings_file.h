// The settings file VemoFTP.ini: a header line, then one "Name = value" line per saved
// setting, CR LF line ends; the value's form (digits, Yes/No, quoted) fixes its kind.
#pragma once

#include <string>

#include "config/settings_store.h"

namespace vemo {

// Sets the settings that `text` names; a text without the header sets nothing. Lines
// that do not parse are skipped. The whole parse is one change of the store.
void ParseSettingsText(SettingsStore& store, const std::string& text);

// The whole file: the header and every saved setting in the store's order.
std::string FormatSettingsText(SettingsStore& store);

// Reads the file (up to its first NUL byte) into `store`; a missing or unreadable file
// leaves the store as it is.
void loadSettingsFile(SettingsStore& store, const std::string& path);
// Writes the store's saved settings. The file is replaced atomically: a
// temporary file beside it is written and renamed over it, so a failed write leaves the
// old file whole. False when the file could not be written.
bool saveSettingsFile(SettingsStore& store, const std::string& path);

}  // namespace vemo
