// The administrator's actions, each under the core's commit lock.
#include "core/admin_actions.h"

#include <algorithm>
#include <optional>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "core/admin_commit.h"
#include "core/password_upgrade.h"
#include "core/server_core.h"
#include "platform/install_files.h"

namespace vemo::actions {
namespace {

// Returned before any commit lock is taken, so nothing has changed when a hash fails.
Result notHashed() {
  Result result;
  result.outcome = Outcome::kInvalid;
  result.detail = "a password could not be hashed (no random bytes for its salt)";
  return result;
}

// A copy that names the stored password without holding it cannot be stored whole.
std::optional<Result> markedPassword(const std::vector<Account>& accounts) {
  // Stops at the first account holding kStoredPasswordMark and names that account; an empty list
  // passes.
  for (const Account& account : accounts) {
    if (account.password == kStoredPasswordMark) {
      Result result;
      result.outcome = Outcome::kInvalid;
      result.detail = account.name + ": the copy does not hold the stored password";
      return result;
    }
  }
  return std::nullopt;
}

// On a failed save the outcome becomes kNotSaved and the detail is replaced by the path, whatever
// detail was passed; on success the given detail is kept and the outcome stays kDone.
Result savedOrNot(bool saved, const std::string& path, std::string detail = "") {
  Result result;
  result.detail = std::move(detail);
  if (!saved) {
    result.outcome = Outcome::kNotSaved;
    result.detail = path;
  }
  return result;
}

Result switchServer(ServerCore& core, bool start) {
  Result result;
  core.serialiseCommits([&] {
    FtpServer& server = core.server();
    // Checked before anything is touched, so a refused start neither records "Active" nor writes
    // the file; a stop is never refused here.
    if (start && !core.storeRefusal().empty()) {
      // Never on the files instead of the store the settings name.
      result.outcome = Outcome::kCouldNotListen;
      result.detail = core.storeRefusal();
      return;
    }
    // The settings file is written when the wish changes: a start while "Active" already
    // says Yes (the host's --start at every boot) leaves the file as it is.
    const bool changed = core.settings().GetBool(kSettingServerActive) != start;
    core.settings().SetBool(kSettingServerActive, start, true);
    if (start) {
      server.StartServer();
    } else {
      server.StopServer();
    }
    if (changed) {
      result = savedOrNot(core.saveSettings(), core.installFolder() + kSettingsFileName);
    }
    // Checked after the save, so a failed listen overrides a kNotSaved result: the caller then
    // sees kCouldNotListen with the server's failure text, not the unsaved path.
    if (start && !server.IsServerRunning()) {
      result.outcome = Outcome::kCouldNotListen;
      result.detail = server.startFailure();
    }
  });
  return result;
}

}  // namespace

Result startServer(ServerCore& core) {
  return switchServer(core, true);
}

Result stopServer(ServerCore& core) {
  return switchServer(core, false);
}

Result kickSession(ServerCore& core, std::uint32_t sessionId) {
  Result result;
  core.serialiseCommits([&] {
    // Lookup and disconnect run under the same commit lock, so no other action in this file can
    // end the session between them.
    if (core.registry().sessionById(sessionId) == nullptr) {
      result.outcome = Outcome::kNoSession;
      return;
    }
    core.registry().disconnectSession(sessionId);
  });
  return result;
}

Result banSession(ServerCore& core, std::uint32_t sessionId) {
  Result result;
  core.serialiseCommits([&] {
    SessionRegistry& registry = core.registry();
    // An empty address is treated as no session, so nothing is disconnected or banned.
    const std::string address = registry.peerAddressOf(sessionId);
    if (address.empty() || registry.sessionById(sessionId) == nullptr) {
      result.outcome = Outcome::kNoSession;
      return;
    }
    // The session is ended, then the address banned, counted, logged and posted to the hooks, and
    // only then the accounts file saved; a failed save leaves the ban in effect.
    registry.disconnectSession(sessionId);
    core.accounts().addBan(address);
    core.counters().ban();
    core.log().event(banEvent(address));
    HookEvent event;
    event.kind = HookEventKind::kBan;
    event.address = address;
    event.reason = "administrator";
    core.hooks().post(std::move(event));
    result = savedOrNot(core.saveAccounts(), accountsFilePath(core.installFolder()), address);
    // The address overwrites whatever savedOrNot put in detail, so even a kNotSaved ban reports
    // the address rather than the accounts file path.
    result.detail = address;
  });
  return result;
}

namespace {

// Whether `node` names this node (or no node at all).
bool thisNode(ServerCore& core, const std::string& node) {
  // A prefix match: node "ab" names this node when its id starts with "ab", and an empty node
  // always names this one.
  return node.empty() || core.store().nodeId().rfind(node, 0) == 0;
}

Result askNode(ServerCore& core, const std::string& node, std::uint32_t sessionId,
               const std::string& action) {
  // Each of the three outcomes copies the other node's detail; only kNoSession and kFailed move
  // the result away from kDone.
  const ClusterRequest asked = core.store().requestOnSession(node, sessionId, action);
  Result result;
  switch (asked.outcome) {
    case ClusterRequest::Outcome::kDone:
      result.detail = asked.detail;
      break;
    case ClusterRequest::Outcome::kNoSession:
      result.outcome = Outcome::kNoSession;
      result.detail = asked.detail;
      break;
    case ClusterRequest::Outcome::kFailed:
      result.outcome = Outcome::kFailed;
      result.detail = asked.detail;
      break;
  }
  return result;
}

}  // namespace

Result kickSession(ServerCore& core, const std::string& node, std::uint32_t sessionId) {
  if (thisNode(core, node)) {
    return kickSession(core, sessionId);
  }
  Result result = askNode(core, node, sessionId, "kick");
  if (result.outcome == Outcome::kDone) {
    // A remote kick's answer text is dropped, so one that worked ends with an empty detail, as a
    // local kick does.
    result.detail.clear();
  }
  return result;
}

Result banSession(ServerCore& core, const std::string& node, std::uint32_t sessionId) {
  if (thisNode(core, node)) {
    return banSession(core, sessionId);
  }
  Result result = askNode(core, node, sessionId, "ban");
  if (result.outcome == Outcome::kDone) {
    // "saved ADDRESS" or "unsaved ADDRESS"
    const std::size_t space = result.detail.find(' ');
    if (result.detail.rfind("saved ", 0) != 0) {
      result.outcome = Outcome::kNotSaved;
    }
    result.detail = space == std::string::npos ? std::string() : result.detail.substr(space + 1);
  }
  return result;
}

Result commitChanges(ServerCore& core, const std::vector<AdminChange>& given) {
  // New passwords are hashed before the commit lock is taken: it costs milliseconds each.
  std::vector<AdminChange> changes = given;
  std::vector<Account> named;
  for (const AdminChange& change : changes) {
    if (change.kind == AdminChange::Kind::kPutUser) {
      named.push_back(change.account);
    }
  }
  // The accounts of the kPutUser changes are gathered in change order, and the loop below hands
  // the password at each position back to the change at the same position.
  if (!hashNewPasswords(named, core.settings())) {
    return notHashed();
  }
  auto hashed = named.begin();
  for (AdminChange& change : changes) {
    if (change.kind == AdminChange::Kind::kPutUser) {
      change.account.password = (hashed++)->password;
    }
  }
  Result result;
  const EditResult edit = editAndCommit(core, [&](AdminState& state) {
    // The settings before the changes are kept so checkSettingValues can weigh each new value
    // against its live one.
    const std::vector<Setting> before = state.settings;
    result.detail = applyToCopies(changes, state);
    // A conflict ends the edit at the first failing change, before any setting rule is checked.
    if (!result.detail.empty()) {
      result.outcome = Outcome::kConflict;
      return false;
    }
    // All setting problems are joined with "; ": problems a and b give "a; b".
    for (const std::string& problem : checkSettingValues(before, state.settings)) {
      result.detail += (result.detail.empty() ? "" : "; ") + problem;
    }
    if (!result.detail.empty()) {
      result.outcome = Outcome::kInvalid;
      return false;
    }
    // The blacklist changes at once on the live list, as the settings page changes it.
    for (const AdminChange& change : changes) {
      // The ban changes run only after every check passed, so a refused commit leaves the live
      // blacklist as it was; each added entry is counted as a ban.
      if (change.kind == AdminChange::Kind::kBanAdd) {
        core.accounts().addBan(change.ip);
        core.counters().ban();
      } else if (change.kind == AdminChange::Kind::kBanRemove) {
        core.accounts().removeBan(change.ip);
      }
    }
    return true;
  });
  // Only kNotSaved overrides the result, so a commit refused inside the edit keeps the kConflict
  // or kInvalid set there; the detail then holds the install folder.
  if (edit == EditResult::kNotSaved) {
    result.outcome = Outcome::kNotSaved;
    result.detail = core.installFolder();
  }
  return result;
}

Result commitCopies(ServerCore& core, const std::vector<Account>& given,
                    const std::vector<Setting>& settings) {
  // A copy that names the stored password is refused before any hashing is done.
  if (std::optional<Result> refused = markedPassword(given)) {
    return *refused;
  }
  std::vector<Account> accounts = given;
  if (!hashNewPasswords(accounts, core.settings())) {
    return notHashed();
  }
  Result result;
  std::vector<std::string> unsaved;
  const auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
      // Lines are joined with newlines, ["a", "b"] giving "a\nb", one problem per line.
      text += (text.empty() ? "" : "\n") + line;
    }
    return text;
  };
  const EditResult edit = editAndCommit(
      core,
      [&](AdminState& state) {
        // Every setting problem and every folder path problem is gathered, so the caller sees all
        // of them at once rather than only the first.
        std::vector<std::string> problems = checkSettingValues(state.settings, settings);
        for (const Account& account : accounts) {
          for (const AccountDirectory& folder : account.directories) {
            if (std::optional<std::string> problem = checkFolderPath(folder.path)) {
              problems.push_back(account.name + ": " + *problem);
            }
          }
        }
        if (!problems.empty()) {
          result.outcome = Outcome::kInvalid;
          result.detail = joined(problems);
          return false;
        }
        // Both copies replace the state whole, and only after every check passed.
        state.accounts = accounts;
        state.settings = settings;
        return true;
      },
      &unsaved);
  if (edit == EditResult::kNotSaved) {
    result.outcome = Outcome::kNotSaved;
    // The paths not written come back one per line through the same join.
    result.detail = joined(unsaved);
  }
  return result;
}

Result commitAccounts(ServerCore& core, const std::vector<Account>& given) {
  if (std::optional<Result> refused = markedPassword(given)) {
    return *refused;
  }
  std::vector<Account> accounts = given;
  if (!hashNewPasswords(accounts, core.settings())) {
    return notHashed();
  }
  Result result;
  // No setting or folder path is checked here; the accounts replace the live list and the accounts
  // file is saved, both under the commit lock.
  core.serialiseCommits([&] {
    core.accounts().replaceAccounts(accounts);
    result = savedOrNot(core.saveAccounts(), accountsFilePath(core.installFolder()));
  });
  return result;
}

Result importStore(ServerCore& core, const StoreContents& contents,
                   const std::vector<Setting>& settings) {
  // A password given as it is typed is stored as any other new one: hashed, outside the
  // commit lock, under the server's own "ReversiblePasswords".
  StoreContents hashed = contents;
  if (!hashNewPasswords(hashed.accounts, core.settings())) {
    return notHashed();
  }
  Result result;
  core.serialiseCommits([&] {
    // The store is written first: when that fails the function returns before the working copy or
    // the settings are touched.
    const StoreResult written = core.store().replaceAll(hashed);
    if (!written.ok) {
      result.outcome = Outcome::kNotSaved;
      result.detail = written.detail;
      return;
    }
    core.accounts().replaceContents(hashed.accounts, hashed.bans);
    // With no settings the result stays kDone and the settings file is not written.
    if (settings.empty()) {
      return;
    }
    core.settings().update([&](std::vector<Setting>& records) {
      for (const Setting& imported : settings) {
        // Matched by exact name: a match is replaced whole, kind and persistent flag included,
        // without the set rules' NUL trimming or kind reset; a new name is appended.
        auto same = std::find_if(records.begin(), records.end(), [&](const Setting& record) {
          return record.name == imported.name;
        });
        if (same != records.end()) {
          *same = imported;
        } else {
          records.push_back(imported);
        }
      }
    });
    result = savedOrNot(core.saveSettings(), core.installFolder() + kSettingsFileName);
  });
  return result;
}

Result commitSettings(ServerCore& core) {
  Result result;
  core.serialiseCommits(
      [&] { result = savedOrNot(core.saveSettings(), core.installFolder() + kSettingsFileName); });
  return result;
}

}  // namespace vemo::actions
