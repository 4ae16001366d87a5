// SettingsStore: the table of named, typed settings (configuration and a little shared
// run-time state). Every operation takes the store's lock, which guards the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vemo {

enum class SettingKind : std::uint32_t { kInt = 0, kBool = 1, kString = 2 };

struct Setting {
  SettingKind kind = SettingKind::kInt;
  std::int32_t intValue = 0;
  std::string stringValue;
  std::string name;
  bool boolValue = false;
  bool persistent = false;
};

class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A set overwrites value and persistent flag; a kind change resets the other fields.
  // A null name does nothing.
  void SetInt(const char* name, std::int32_t value, bool persistent);
  void SetBool(const char* name, bool value, bool persistent);
  void SetString(const char* name, const char* value, bool persistent);
  void SetString(const char* name, const std::string& value, bool persistent);
  // Missing names (and null names) read as 0, false and "".
  std::int32_t GetInt(const char* name);
  bool GetBool(const char* name);
  std::string GetString(const char* name);
  // A copy of every record, in creation order.
  std::vector<Setting> Snapshot();
  // Sets every persistent record of `records` on the store, in order, in one change;
  // records for which `keepLive` says so keep the store's value.
  void ApplySaved(const std::vector<Setting>& records,
                  const std::function<bool(const Setting&)>& keepLive = {});

  // Grows with every change to the store: a reader that keeps a value it looked up
  // looks again when this differs from what it was before that look-up.
  std::uint64_t changeCount() const { return changes_.load(std::memory_order_acquire); }

  // Runs `edit` on the records under the lock, as one change: the defaults and the file
  // parser set many records without a reader seeing half of them.
  void update(const std::function<void(std::vector<Setting>&)>& edit);

 private:
  void changed() { changes_.fetch_add(1, std::memory_order_release); }

  std::mutex lock_;  // guards records_
  std::vector<Setting> records_;
  std::atomic<std::uint64_t> changes_{0};
};

// The same set rules on a record sequence other than the store (the settings page's copy).
void setIntIn(std::vector<Setting>& records, const std::string& name, std::int32_t value,
              bool persistent);
void setBoolIn(std::vector<Setting>& records, const std::string& name, bool value, bool persistent);
void setStringIn(std::vector<Setting>& records, const std::string& name, const std::string& value,
                 bool persistent);

}  // namespace vemo
