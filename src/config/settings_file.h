// The settings file VemoFTP.ini: a header line, then one "Name = value" line per saved
// setting, CR LF line ends (LF alone is read too, as an editor may leave it); the
// value's form (digits, Yes/No, quoted) fixes its kind.
#pragma once

#include <ctime>
#include <string>

#include "config/settings_store.h"

namespace vemo {

enum class SettingsFileState {
  kMissing,     // no file (or an empty one, or no regular file): the defaults stay
  kLoaded,      // a settings file, read
  kUnreadable,  // no header, or not text (a NUL byte)
};

// Sets the settings that `text` names; a text without the header sets nothing. Lines
// that do not parse are skipped; a last line without its line end is read like any other. The whole
// parse is one change of the store.
void ParseSettingsText(SettingsStore& store, const std::string& text);
// Whether `text`, a whole settings file, can be read as one.
SettingsFileState settingsTextState(const std::string& text);

// The whole file: the header and every saved setting in the store's order.
std::string FormatSettingsText(SettingsStore& store);

// Reads the file into `store`; a file that is missing or cannot be read leaves the store
// as it is (the caller keeps an unreadable one aside: keepSettingsFileAside).
SettingsFileState loadSettingsFile(SettingsStore& store, const std::string& path);
SettingsFileState settingsFileState(const std::string& path);

// An unreadable settings file moved out of the way: its new name
// ("<path>.unreadable-YYYYMMDD-HHMMSS"; empty when the move failed) and the line that
// says so, which has also gone to standard error.
struct SettingsFileAside {
  std::string name;
  std::string message;
};
SettingsFileAside keepSettingsFileAside(const std::string& path, std::time_t now);

// Writes the store's saved settings. The file is replaced atomically: a temporary file
// beside it is written and renamed over it, so a failed write leaves the old file whole.
// A file there that cannot be read as settings is somebody's data: it is kept aside
// first (`keptAside`, when given, gets what keepSettingsFileAside said), and nothing is
// written when that fails. False when the file could not be written.
bool saveSettingsFile(SettingsStore& store, const std::string& path,
                      SettingsFileAside* keptAside = nullptr);

}  // namespace vemo
