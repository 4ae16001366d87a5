// The administrator's actions, one function each: start and stop the FTP server, end a
// session, ban a session's address, commit a change. The menu, the window, the admin
// channel and vemo-admin all call these and none performs an action itself, so an action
// does the same whoever asks. Each runs under the core's commit lock, saves what it
// changed, and returns a small result that the caller words in its own way. A commit of
// accounts stores every new password as a hash (see password_upgrade.h), made before the
// commit lock is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "config/settings_store.h"
#include "core/admin_change.h"
#include "store/store.h"

namespace vemo {

class ServerCore;

namespace actions {

enum class Outcome {
  kDone,            // done, and what it changed is saved
  kNotSaved,        // done and in effect, but a file could not be written (`detail`: which)
  kCouldNotListen,  // start: "Active" is recorded, but the server does not listen
  kNoSession,       // kick, ban: no live session with that id
  kConflict,        // commit: something it expected was changed meanwhile; nothing changed
  kInvalid,         // commit: a value breaks the settings' rules; nothing changed
  kFailed,          // kick, ban on another node: it could not be asked or did not answer
};

struct Result {
  Outcome outcome = Outcome::kDone;
  // kCouldNotListen: the server's failure text (its first line the title); kNotSaved: the
  // paths not written; kConflict, kInvalid: why; ban: the address banned.
  std::string detail;

  bool done() const {
    return outcome == Outcome::kDone || outcome == Outcome::kNotSaved ||
           outcome == Outcome::kCouldNotListen;
  }
};

// Records "Active" (the server is to run at the next start too), starts or stops the FTP
// server in the same step (two callers at once never leave "Active" saying the opposite
// of what the server does) and saves the settings file. The caller wakes whatever shows
// the server's state.
Result startServer(ServerCore& core);
Result stopServer(ServerCore& core);

// Ends the session with this id and waits for its thread.
Result kickSession(ServerCore& core, std::uint32_t sessionId);

// Ends the session with this id, puts its address on the blacklist and saves the accounts
// file (which holds the blacklist). `detail` is the address, done or not saved.
Result banSession(ServerCore& core, std::uint32_t sessionId);

// The same for a session of any node on a store several servers share: `node` is the
// start of the node's id (empty, or this node's: the session here). Another node's
// session is ended (and its address banned) by that node, which answers within a few
// seconds. kFailed, `detail` saying why, when it cannot be asked or does not answer;
// kNotSaved when it banned but could not save. A ban's `detail` is the address.
Result kickSession(ServerCore& core, const std::string& node, std::uint32_t sessionId);
Result banSession(ServerCore& core, const std::string& node, std::uint32_t sessionId);

// The running server's commit of changes (the admin channel's, the web API's): checked
// against the live state, applied to copies, the settings' rules checked on the result,
// then committed and both files saved. Nothing changes unless every change can be made.
Result commitChanges(ServerCore& core, const std::vector<AdminChange>& changes);

// An import: replaces everything the store holds (totals included) by `contents`, then
// the working copy (sessions stay; their accounts take the imported totals), then sets
// `settings` and saves the settings file. kNotSaved with the store's reason when it
// could not be written: then nothing was changed.
Result importStore(ServerCore& core, const StoreContents& contents,
                   const std::vector<Setting>& settings);

// The window's OK and Apply: whole copies of the accounts and of every setting (the
// blacklist is edited on the live list and saved with the accounts). Refused (kInvalid,
// `detail` one problem per line) when a setting's value breaks its rules or a folder path
// cannot be stored, checked against the live state under the lock; otherwise committed
// and both files saved ("Active" and the statistics period keep their live values).
// kNotSaved: `detail` holds the paths not written, one per line.
Result commitCopies(ServerCore& core, const std::vector<Account>& accounts,
                    const std::vector<Setting>& settings);

// vemo-admin on the files of a stopped server: the accounts (with the blacklist of the
// core's account list) replaced and the accounts file saved; the settings as they stand
// in the core's store saved to the settings file.
Result commitAccounts(ServerCore& core, const std::vector<Account>& accounts);
Result commitSettings(ServerCore& core);

}  // namespace actions
}  // namespace vemo
