// The commit of administrators' changes, in the order the window's OK and Apply use.
#include "core/admin_commit.h"

#include <algorithm>
#include <optional>

#include "accounts/accounts_file.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/server_core.h"

namespace vemo {
namespace {

std::optional<Setting> liveRecord(SettingsStore& store, const char* name) {
  for (Setting& record : store.Snapshot()) {
    if (record.name == name) {
      return std::move(record);
    }
  }
  return std::nullopt;
}

void restoreRecord(SettingsStore& store, const Setting& record) {
  switch (record.kind) {
    case SettingKind::kInt:
      store.SetInt(record.name.c_str(), record.intValue, record.persistent);
      break;
    case SettingKind::kBool:
      store.SetBool(record.name.c_str(), record.boolValue, record.persistent);
      break;
    case SettingKind::kString:
      store.SetString(record.name.c_str(), record.stringValue, record.persistent);
      break;
  }
}

// The commit proper; the caller holds the core's commit lock.
bool commitLocked(ServerCore& core, const std::vector<Account>& accounts,
                  const std::vector<Setting>& settings, CommitFlags flags) {
  SettingsStore& store = core.settings();
  core.accounts().replaceAccounts(accounts);
  const std::optional<Setting> active = liveRecord(store, kSettingActive);
  const std::optional<Setting> stats = liveRecord(store, kSettingStats);
  store.ApplySaved(settings);
  if (active && !flags.takeActive) {
    restoreRecord(store, *active);
  }
  if (stats && !flags.takeStats) {
    restoreRecord(store, *stats);
  }
  // The settings first: a new accounts key is named before the accounts use it.
  const bool settingsSaved = core.saveSettings();
  const bool accountsSaved = core.accounts().saveAccounts(accountsFilePath(core.installFolder()));
  return settingsSaved && accountsSaved;
}

}  // namespace

bool commitAdminChanges(ServerCore& core, const std::vector<Account>& accounts,
                        const std::vector<Setting>& settings, CommitFlags flags) {
  bool saved = false;
  core.serialiseCommits([&] { saved = commitLocked(core, accounts, settings, flags); });
  return saved;
}

EditResult editAndCommit(ServerCore& core, const std::function<bool(AdminState&)>& edit) {
  EditResult result = EditResult::kDropped;
  core.serialiseCommits([&] {
    AdminState state;
    state.accounts = core.accounts().snapshot();
    state.settings = core.settings().Snapshot();
    if (!edit(state)) {
      return;
    }
    result = commitLocked(core, state.accounts, state.settings, state.flags)
                 ? EditResult::kSaved
                 : EditResult::kNotSaved;
  });
  return result;
}

}  // namespace vemo
