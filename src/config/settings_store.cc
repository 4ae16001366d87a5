// SettingsStore: lookup and the set rules over the record sequence.
#include "config/settings_store.h"

#include <algorithm>
#include <string_view>

namespace vemo {
namespace {

// Names and string values are NUL-terminated texts: anything after a NUL is not part of them.
std::string untilNul(const std::string& text) {
  // Keeps the text before the first NUL, or all of it when there is none, since find gives npos
  // and substr(0, npos) takes everything; "a\0b" becomes "a".
  return text.substr(0, text.find('\0'));
}

// Returns the first record whose name matches exactly, or null; the pointer lasts only until
// records next grows.
Setting* findRecord(std::vector<Setting>& records, const std::string& name) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&name](const Setting& record) { return record.name == name; });
  return it == records.end() ? nullptr : &*it;
}

// The getters' lookup: a null name is missing.
const Setting* findNamed(const std::vector<Setting>& records, const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  // Sizes first: most records are passed over without touching their names' bytes.
  const std::string_view wanted(name);
  auto it = std::find_if(records.begin(), records.end(),
                         [wanted](const Setting& record) { return record.name == wanted; });
  return it == records.end() ? nullptr : &*it;
}

// The record for `name` with kind `kind`: a kind change clears the other kinds' values,
// a missing name appends a fresh record at the end.
Setting& recordOfKind(std::vector<Setting>& records, const std::string& name, SettingKind kind) {
  // The key is trimmed at its first NUL for both the search and a new record's name, so "x\0y" and
  // "x" reach the same record.
  const std::string key = untilNul(name);
  Setting* record = findRecord(records, key);
  if (record == nullptr) {
    Setting fresh;
    fresh.kind = kind;
    fresh.name = key;
    records.push_back(std::move(fresh));
    // The reference stays valid only until records next grows, which is why each setter writes its
    // value before anything else is inserted.
    return records.back();
  }
  // A kind change zeroes every value field: after SetInt("n", 5) then SetBool("n", true),
  // GetInt("n") reads 0, not 5.
  if (record->kind != kind) {
    record->kind = kind;
    record->intValue = 0;
    record->boolValue = false;
    record->stringValue.clear();
  }
  return *record;
}

}  // namespace

void setIntIn(std::vector<Setting>& records, const std::string& name, std::int32_t value,
              bool persistent) {
  Setting& record = recordOfKind(records, name, SettingKind::kInt);
  record.intValue = value;
  record.persistent = persistent;
}

void setBoolIn(std::vector<Setting>& records, const std::string& name, bool value,
               bool persistent) {
  Setting& record = recordOfKind(records, name, SettingKind::kBool);
  record.boolValue = value;
  record.persistent = persistent;
}

void setStringIn(std::vector<Setting>& records, const std::string& name, const std::string& value,
                 bool persistent) {
  Setting& record = recordOfKind(records, name, SettingKind::kString);
  // Only string values are trimmed at a NUL; int and bool values are stored as given.
  record.stringValue = untilNul(value);
  record.persistent = persistent;
}

void SettingsStore::SetInt(const char* name, std::int32_t value, bool persistent) {
  if (name == nullptr) {
    return;
  }
  // The null check comes before the lock, so a null name neither takes the lock nor counts as a
  // change.
  std::lock_guard hold(lock_);
  setIntIn(records_, name, value, persistent);
  // changed() runs on every set, even one that writes the value already stored, so changeCount
  // rises with each call.
  changed();
}

void SettingsStore::SetBool(const char* name, bool value, bool persistent) {
  if (name == nullptr) {
    return;
  }
  std::lock_guard hold(lock_);
  setBoolIn(records_, name, value, persistent);
  changed();
}

void SettingsStore::SetString(const char* name, const char* value, bool persistent) {
  if (name == nullptr) {
    return;
  }
  std::lock_guard hold(lock_);
  // A null value is stored as the empty string.
  setStringIn(records_, name, value == nullptr ? std::string() : std::string(value), persistent);
  changed();
}

void SettingsStore::SetString(const char* name, const std::string& value, bool persistent) {
  if (name == nullptr) {
    return;
  }
  std::lock_guard hold(lock_);
  setStringIn(records_, name, value, persistent);
  changed();
}

std::int32_t SettingsStore::GetInt(const char* name) {
  std::lock_guard hold(lock_);
  const Setting* record = findNamed(records_, name);
  // A record of another kind still answers here: its intValue was zeroed by the kind change, so
  // GetInt on a string setting reads 0.
  return record == nullptr ? 0 : record->intValue;
}

bool SettingsStore::GetBool(const char* name) {
  std::lock_guard hold(lock_);
  const Setting* record = findNamed(records_, name);
  return record != nullptr && record->boolValue;
}

std::string SettingsStore::GetString(const char* name) {
  std::lock_guard hold(lock_);
  const Setting* record = findNamed(records_, name);
  return record == nullptr ? std::string() : record->stringValue;
}

std::vector<Setting> SettingsStore::Snapshot() {
  std::lock_guard hold(lock_);
  // The copy is made under the lock, so a snapshot never shows a set half done.
  return records_;
}

void SettingsStore::update(const std::function<void(std::vector<Setting>&)>& edit) {
  std::lock_guard hold(lock_);
  edit(records_);
  // One increment for the whole edit, however many records it touches.
  changed();
}

void SettingsStore::ApplySaved(const std::vector<Setting>& records,
                               const std::function<bool(const Setting&)>& keepLive) {
  std::lock_guard hold(lock_);
  for (const Setting& record : records) {
    // Non-persistent records and those keepLive claims are skipped; an empty keepLive is tested
    // before it is called and so keeps none.
    if (!record.persistent || (keepLive && keepLive(record))) {
      continue;
    }
    switch (record.kind) {
      case SettingKind::kInt:
        // Each saved record is set as persistent through the same rules as the setters, so a kind
        // that differs from the live one resets the live record's other values.
        setIntIn(records_, record.name, record.intValue, true);
        break;
      case SettingKind::kBool:
        setBoolIn(records_, record.name, record.boolValue, true);
        break;
      case SettingKind::kString:
        setStringIn(records_, record.name, record.stringValue, true);
        break;
    }
  }
  // The counter rises once even when every record was skipped.
  changed();
}

}  // namespace vemo
