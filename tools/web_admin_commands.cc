// vemo-admin admin ...: the web administration's administrators (not FTP accounts), kept
// in the store beside the accounts. Written here whether the server runs or not: the
// server reads them at each login and request, so a change applies at once.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/password_hash.h"
#include "cli_session.h"
#include "command_families.h"
#include "config/settings_names.h"
#include "password_input.h"
#include "platform/file_util.h"
#include "platform/folder_lock.h"
#include "platform/install_files.h"
#include "web/web_admins.h"

namespace vemo::admin {
namespace {

// The administrators, changed by `edit` (false: nothing to save) and saved, while a lock
// keeps a second vemo-admin from changing them in between.
int editAdmins(CliSession& session, const std::function<bool(std::vector<WebAdmin>&)>& edit) {
  // Every command that changes the administrators goes through here: open, lock, load, edit, save.
  // The unique_ptr gives up the lock on every return path.
  if (!session.open(false)) {
    return kExitFailed;
  }
  // The lock file lives in the install folder, so the folder must exist before a lock can be taken
  // there.
  if (!makeFolders(session.installFolder(), kInstallFolderMode)) {
    reportError(session, "cannot make the install folder " + session.installFolder());
    return kExitFailed;
  }
  const std::string lockFile = session.installFolder() + kWebAdminsFileName + ".lock";
  std::unique_ptr<FolderLock> lock;
  // The loop tries to acquire first at waited = 0, 50, …, 3000, which is 61 tries. It sleeps 50 ms
  // between tries, 60 sleeps, about 3 s before it gives up.
  for (int waited = 0; !(lock = FolderLock::acquire(lockFile)) && waited < 3000; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!lock) {
    reportError(session, "another vemo-admin is changing the administrators (" + lockFile + ")");
    return kExitFailed;
  }
  std::string error;
  // The store is loaded only after the lock is held, so `edit` sees changes another vemo-admin
  // saved while this one waited.
  std::optional<std::vector<WebAdmin>> admins = loadWebAdmins(session.core().store(), error);
  if (!admins) {
    reportError(session, error + "; nothing was changed");
    return kExitFailed;
  }
  // Each edit reports its own error, and nothing is saved.
  if (!edit(*admins)) {
    return kExitFailed;
  }
  if (!saveWebAdmins(session.core().store(), *admins, error)) {
    reportError(session, error);
    return kExitFailed;
  }
  return kExitOk;
}

// The pointer is into `admins` and points to the first match. The callers use it before any
// push_back could move the elements.
WebAdmin* findIn(std::vector<WebAdmin>& admins, const std::string& name) {
  for (WebAdmin& admin : admins) {
    if (admin.name == name) {
      return &admin;
    }
  }
  return nullptr;
}

int addAdmin(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  // The name is checked before the password is read, so a bad name is refused without a prompt.
  if (const auto problem = checkWebAdminName(name)) {
    reportError(session, *problem);
    return kExitUsage;
  }
  std::string error;
  // The terminal prompt is used only when standard input is a terminal and --password-stdin was
  // not given.
  const bool terminal = session.inIsTerminal() && !args.has("password-stdin");
  // The password is read before editAdmins runs, so the lock is not held while someone types.
  const std::optional<std::string> password =
      readNewPassword(session.in(), terminal, session.err(), error);
  if (!password) {
    reportError(session, error);
    return kExitFailed;
  }
  return editAdmins(session, [&](std::vector<WebAdmin>& admins) {
    // The duplicate check runs under the lock, against the freshly loaded list.
    if (findIn(admins, name) != nullptr) {
      reportError(session, "there is an administrator \"" + name + "\" already");
      return false;
    }
    if (admins.size() >= kMaxWebAdmins) {
      reportError(session,
                  "there are " + std::to_string(kMaxWebAdmins) + " administrators already");
      return false;
    }
    // The hash is made only after both checks pass. Its cost comes from the settings at the time
    // of the change.
    const std::optional<std::string> hash =
        hashPassword(*password, session.settings().GetInt(kSettingPasswordHashCost));
    if (!hash) {
      reportError(session, "the password could not be hashed");
      return false;
    }
    // A new administrator starts with no token digests.
    admins.push_back(WebAdmin{name, *hash, {}});
    session.out() << "Added the web administrator " << name << ".\n";
    return true;
  });
}

int removeAdmin(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  return editAdmins(session, [&](std::vector<WebAdmin>& admins) {
    const auto before = admins.size();
    // Every entry with the name is removed. Comparing sizes is how a missing name is detected.
    std::erase_if(admins, [&](const WebAdmin& admin) { return admin.name == name; });
    if (admins.size() == before) {
      reportError(session, "there is no administrator \"" + name + "\"");
      return false;
    }
    session.out() << "Removed the web administrator " << name
                  << "; its sessions and tokens no longer work.\n";
    return true;
  });
}

int listAdmins(CliSession& session, const CommandArgs&) {
  // Reading needs no lock. A save made at the same moment may or may not be seen.
  if (!session.open(false)) {
    return kExitFailed;
  }
  std::string error;
  const std::optional<std::vector<WebAdmin>> admins = loadWebAdmins(session.core().store(), error);
  if (!admins) {
    reportError(session, error);
    return kExitFailed;
  }
  for (const WebAdmin& admin : *admins) {
    session.out() << admin.name << " (" << admin.tokenDigests.size() << " API token"
                  << (admin.tokenDigests.size() == 1 ? "" : "s") << ")\n";
  }
  return kExitOk;
}

int newToken(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  return editAdmins(session, [&](std::vector<WebAdmin>& admins) {
    WebAdmin* admin = findIn(admins, name);
    if (admin == nullptr) {
      reportError(session, "there is no administrator \"" + name + "\"");
      return false;
    }
    if (admin->tokenDigests.size() >= kMaxWebAdminTokens) {
      reportError(session, name + " has " + std::to_string(kMaxWebAdminTokens) +
                               " tokens already; revoke them first");
      return false;
    }
    const std::string token = newWebToken();
    // An empty token means newWebToken could not make one, so nothing is stored.
    if (token.empty()) {
      reportError(session, "no random bytes for a token");
      return false;
    }
    // The digest goes into the list that editAdmins saves. If that save then fails, the token
    // printed below is not kept.
    admin->tokenDigests.push_back(webTokenDigest(token));
    // Shown this once: only its digest is kept.
    session.out() << token << "\n";
    return true;
  });
}

int revokeTokens(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  return editAdmins(session, [&](std::vector<WebAdmin>& admins) {
    WebAdmin* admin = findIn(admins, name);
    if (admin == nullptr) {
      reportError(session, "there is no administrator \"" + name + "\"");
      return false;
    }
    // The count is taken before the list is cleared. Clearing an empty list still saves and
    // reports 0.
    session.out() << "Revoked " << admin->tokenDigests.size() << " token(s) of " << name << ".\n";
    admin->tokenDigests.clear();
    return true;
  });
}

// Each entry pairs a word under "admin" with its usage, help text and handler. Only "add" lists
// "password-stdin", the option addAdmin reads.
constexpr CliCommand kAdminCommands[] = {
    {"admin", "add", "NAME [--password-stdin]",
     "Add a web administrator (not an FTP account). The password is asked for twice on a "
     "terminal, else read from the first line of standard input; only its hash is kept.",
     1, 1, "password-stdin", false, addAdmin},
    {"admin", "remove", "NAME",
     "Remove a web administrator; its sessions and API tokens stop working at once.", 1, 1, "",
     false, removeAdmin},
    {"admin", "list", "", "List the web administrators and how many API tokens each has.", 0, 0, "",
     false, listAdmins},
    {"admin", "token", "NAME",
     "Make a new API token for a web administrator and print it (this once: only its digest "
     "is kept). Send it as \"Authorization: Bearer TOKEN\".",
     1, 1, "", false, newToken},
    {"admin", "revoke-token", "NAME", "Revoke every API token of a web administrator.", 1, 1, "",
     false, revokeTokens},
};

}  // namespace

// The span refers to the static array, so it stays valid for the whole program.
std::span<const CliCommand> webAdminCommands() {
  return kAdminCommands;
}

}  // namespace vemo::admin
