// The commit of administrators' changes, in the order the window's OK and Apply use.
#include "core/admin_commit.h"

#include <algorithm>
#include <optional>

#include "accounts/accounts_file.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "platform/install_files.h"

namespace vemo {
namespace {

// The commit proper; the caller holds the core's commit lock.
bool commitLocked(ServerCore& core, const std::vector<Account>& accounts,
                  const std::vector<Setting>& settings, CommitFlags flags,
                  std::vector<std::string>* unsaved) {
  core.accounts().replaceAccounts(accounts);
  // In the same change as the rest: a start or stop meanwhile is never undone.
  core.settings().ApplySaved(settings, [flags](const Setting& record) {
    return (!flags.takeActive && record.name == kSettingServerActive) ||
           (!flags.takeStats && record.name == kSettingStatisticsPeriod);
  });
  // The settings first: a new accounts key is named before the accounts use it.
  const bool settingsSaved = core.saveSettings();
  const std::string accountsPath = accountsFilePath(core.installFolder());
  const bool accountsSaved = core.saveAccounts();
  if (unsaved != nullptr) {
    if (!settingsSaved) {
      unsaved->push_back(core.installFolder() + kSettingsFileName);
    }
    if (!accountsSaved) {
      unsaved->push_back(accountsPath);
    }
  }
  return settingsSaved && accountsSaved;
}

}  // namespace

bool commitAdminChanges(ServerCore& core, const std::vector<Account>& accounts,
                        const std::vector<Setting>& settings, CommitFlags flags,
                        std::vector<std::string>* unsaved) {
  bool saved = false;
  core.serialiseCommits([&] { saved = commitLocked(core, accounts, settings, flags, unsaved); });
  return saved;
}

EditResult editAndCommit(ServerCore& core, const std::function<bool(AdminState&)>& edit,
                         std::vector<std::string>* unsaved) {
  EditResult result = EditResult::kDropped;
  core.serialiseCommits([&] {
    AdminState state;
    state.accounts = core.accounts().snapshot();
    state.settings = core.settings().Snapshot();
    if (!edit(state)) {
      return;
    }
    result = commitLocked(core, state.accounts, state.settings, state.flags, unsaved)
                 ? EditResult::kSaved
                 : EditResult::kNotSaved;
  });
  return result;
}

}  // namespace vemo
