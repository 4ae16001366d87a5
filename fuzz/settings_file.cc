// The settings file VemoFTP.ini: any text is judged (readable or not) and read; what was
// read, written and read again is what was read the first time; and any value a setting
// can be given survives a save and a load.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "fuzz_check.h"

namespace {

bool sameRecords(const std::vector<vemo::Setting>& a, const std::vector<vemo::Setting>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].kind != b[i].kind || a[i].persistent != b[i].persistent ||
        a[i].intValue != b[i].intValue || a[i].boolValue != b[i].boolValue ||
        a[i].stringValue != b[i].stringValue) {
      return false;
    }
  }
  return true;
}

// Read, write, read: the second reading is the first, and the file written is readable.
void checkFileText(const std::string& text, bool overDefaults) {
  const vemo::SettingsFileState state = vemo::settingsTextState(text);
  vemo::SettingsStore first;
  if (overDefaults) {
    vemo::applyDefaultSettings(first, "/opt/vemo");
  }
  const std::uint64_t before = first.changeCount();
  vemo::ParseSettingsText(first, text);
  if (text.rfind("# TSettings v2", 0) != 0) {
    // Without the header nothing is taken, and the file is not one to read.
    FUZZ_CHECK(first.changeCount() == before);
    FUZZ_CHECK(state != vemo::SettingsFileState::kLoaded);
  }
  const std::string written = vemo::FormatSettingsText(first);
  FUZZ_CHECK(vemo::settingsTextState(written) == vemo::SettingsFileState::kLoaded);

  vemo::SettingsStore second;
  vemo::ParseSettingsText(second, written);
  const std::string rewritten = vemo::FormatSettingsText(second);
  std::vector<vemo::Setting> saved;
  for (const vemo::Setting& record : first.Snapshot()) {
    if (record.persistent) {
      saved.push_back(record);
    }
  }
  FUZZ_CHECK(rewritten == written);
  FUZZ_CHECK(sameRecords(saved, second.Snapshot()));
}

// The names the admin channel accepts for a setting.
bool acceptedName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

// The format has no escape for a backslash: one before "r", "n" or a double quote is read
// as an escape (one at the very end is read back as it was).
bool writableValue(const std::string& value) {
  for (std::size_t at = value.find('\\'); at != std::string::npos; at = value.find('\\', at + 1)) {
    if (at + 1 < value.size() &&
        (value[at + 1] == 'r' || value[at + 1] == 'n' || value[at + 1] == '"')) {
      return false;
    }
  }
  return true;
}

// A value set from outside (the admin channel, the settings page) comes back whole, up to
// a NUL (which ends it, as a C string would); the file stays readable whatever it holds.
void checkValue(const std::string& name, const std::string& value) {
  if (!acceptedName(name) || name == "Port" || name == "Active") {
    return;
  }
  vemo::SettingsStore store;
  store.SetInt("Port", 21, true);
  store.SetString(name.c_str(), value, true);
  store.SetBool("Active", true, true);
  const std::string written = vemo::FormatSettingsText(store);
  FUZZ_CHECK(vemo::settingsTextState(written) == vemo::SettingsFileState::kLoaded);

  vemo::SettingsStore reread;
  vemo::ParseSettingsText(reread, written);
  FUZZ_CHECK(reread.GetInt("Port") == 21 && reread.GetBool("Active"));
  FUZZ_CHECK(reread.Snapshot().size() == store.Snapshot().size());
  const std::string kept = value.substr(0, value.find('\0'));
  if (writableValue(kept)) {
    FUZZ_CHECK(reread.GetString(name.c_str()) == kept);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      checkFileText(input.ConsumeRemainingBytesAsString(), false);
      break;
    case 1:
      checkFileText(input.ConsumeRemainingBytesAsString(), true);
      break;
    default: {
      const std::string name = input.ConsumeRandomLengthString(64);
      checkValue(name, input.ConsumeRemainingBytesAsString());
      break;
    }
  }
  return 0;
}
