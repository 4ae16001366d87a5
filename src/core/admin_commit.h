// The one commit of administrators' changes: the window's OK and Apply, and vemo-admin's
// changes to a running server. The accounts are replaced (running sessions keep their
// login counters and byte totals), the settings copy is applied except "Active" and
// "Stats" unless asked, and both files are saved, each replaced atomically.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "config/settings_store.h"

namespace vemo {

class ServerCore;

// "Active" (the server is to run) and "Stats" (the statistics page's period) are the
// running server's own state: a commit keeps their live values unless told to take them
// from the copy.
struct CommitFlags {
  bool takeActive = false;
  bool takeStats = false;
};

// Commits `accounts` and `settings` (a copy of every setting, as the settings page keeps
// one). True when both files were written; the live state is changed either way. The
// paths of files that could not be written are added to `unsaved` when given.
bool commitAdminChanges(ServerCore& core, const std::vector<Account>& accounts,
                        const std::vector<Setting>& settings, CommitFlags flags = {},
                        std::vector<std::string>* unsaved = nullptr);

// Copies of the live state for an edit that starts from it.
struct AdminState {
  std::vector<Account> accounts;
  std::vector<Setting> settings;
  CommitFlags flags;
};

enum class EditResult {
  kSaved,
  kNotSaved,  // committed, but a file could not be written
  kDropped,   // the edit gave up; nothing changed
};

// Copies the live accounts and settings, lets `edit` change the copies (returning false
// drops them), and commits them. No other commit runs in between, so a change committed
// by someone else meanwhile is never overwritten by an older copy. `edit` may change the
// blacklist on the live account list: it is saved with the accounts.
// The paths of files that could not be written are added to `unsaved` when given.
EditResult editAndCommit(ServerCore& core, const std::function<bool(AdminState&)>& edit,
                         std::vector<std::string>* unsaved = nullptr);

}  // namespace vemo
