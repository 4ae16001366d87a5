// vemo-admin export, import and store copy: the store as one JSON document, and the file
// store moved whole into another store.
#include <fstream>
#include <iterator>
#include <ostream>

#include "cli_session.h"
#include "command_families.h"
#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/admin_protocol.h"
#include "core/password_upgrade.h"
#include "core/store_document.h"
#include "platform/file_util.h"
#include "store/file_store.h"
#include "store/make_store.h"

namespace vemo::admin {
namespace {

// A document bigger than this is no store of ours (and the admin channel takes 8 MiB).
constexpr std::uint64_t kMaxDocumentBytes = 6 * 1024 * 1024;
// The document goes to the module in pieces that stay far below a channel line.
constexpr std::size_t kPieceBytes = 16 * 1024;

int exportStore(CliSession& session, const CommandArgs& args) {
  if (!session.open(false)) {
    return kExitFailed;
  }
  StoreContents contents;
  if (session.live()) {
    // The admin channel carries no password, not even a hash: a backup reads the store
    // itself, which the running server writes each change to as it commits it (the file
    // store's totals are brought up to its transfer log as a start would).
    ServerCore& core = session.core();
    if (!core.chooseStore()) {
      reportError(session, core.storeRefusal() + "; nothing was exported.");
      return kExitFailed;
    }
    const StoreLoad loaded = core.store().load();
    if (loaded.state == StoreState::kUnreadable || loaded.state == StoreState::kUnreachable) {
      reportError(session, "the store " + core.store().where() + " cannot be read (" +
                               loaded.detail + "); nothing was exported.");
      return kExitFailed;
    }
    contents = loaded.contents;
  } else {
    if (!session.loadAccounts()) {
      return kExitFailed;
    }
    contents.accounts = session.accounts();
    contents.bans = session.banList();
  }
  // A file from before hashing may still hold passwords as given: a backup never does.
  if (!hashNewPasswords(contents.accounts, session.settings())) {
    reportError(session, "a password could not be hashed; nothing was exported.");
    return kExitFailed;
  }
  const std::string document = storeDocument(contents, storeShapingSettings(session.settings()));
  if (args.operands.empty()) {
    session.out() << document;
    return kExitOk;
  }
  // Password hashes and every user's name: the owner's alone.
  if (!replaceFileAtomically(args.operands[0], document, 0600)) {
    reportError(session, "cannot write " + args.operands[0]);
    return kExitFailed;
  }
  return kExitOk;
}

int importStore(CliSession& session, const CommandArgs& args) {
  const std::string& path = args.operands[0];
  if (!isRegularFile(path)) {
    reportError(session, "cannot read " + path + "; nothing was changed.");
    return kExitFailed;
  }
  if (fileSize(path) > kMaxDocumentBytes) {
    reportError(session, path + " is larger than " + std::to_string(kMaxDocumentBytes) +
                             " bytes; nothing was changed.");
    return kExitFailed;
  }
  const std::string text = readFileFrom(path, 0);
  std::string error;
  const std::optional<StoreDocument> document = parseStoreDocument(text, error);
  if (!document) {
    reportError(session, path + ": " + error + "; nothing was changed.");
    return kExitFailed;
  }
  if (!session.open(true)) {
    return kExitFailed;
  }
  if (session.live()) {
    std::vector<Fields> body;
    for (std::size_t at = 0; at < text.size(); at += kPieceBytes) {
      body.push_back({"json", text.substr(at, kPieceBytes)});
    }
    return session.sendBody("import", body) ? kExitOk : kExitFailed;
  }
  const actions::Result result =
      actions::importStore(session.core(), document->contents, document->settings);
  if (result.outcome != actions::Outcome::kDone) {
    reportError(session, "the import was not saved: " + result.detail);
    return kExitFailed;
  }
  return kExitOk;
}

int copyStore(CliSession& session, const CommandArgs& args) {
  const std::string target = args.has("to") ? args.option("to") : std::string();
  if (target.empty()) {
    reportError(session, "give the target store: store copy --to CONNECTION");
    return kExitUsage;
  }
  if (!session.open(true)) {
    return kExitFailed;
  }
  if (session.live()) {
    reportError(session,
                "stop the server first: the copy is of a file store nobody writes; "
                "nothing was copied.");
    return kExitFailed;
  }
  ServerCore& core = session.core();
  FileStore files(core.settings(), core.log(), false);
  const StoreLoad loaded = files.load();
  if (loaded.state == StoreState::kUnreadable) {
    reportError(session, loaded.detail + "; nothing was copied.");
    return kExitFailed;
  }
  StoreChoice made = makeStore(target, core.settings(), core.log(), false);
  if (!made.error.empty()) {
    reportError(session, made.error + "; nothing was copied.");
    return kExitFailed;
  }
  Store& into = *made.store;
  if (into.kind() == files.kind() && into.where() == files.where()) {
    reportError(session, "the target is the install folder's own files; nothing was copied.");
    return kExitFailed;
  }
  // A target that cannot be reached takes nothing (a database store would otherwise keep
  // the records waiting and write them later, after the copy was refused).
  if (const StoreLoad reached = into.load();
      reached.state == StoreState::kUnreachable || reached.state == StoreState::kUnreadable) {
    reportError(session,
                "the target store cannot be used: " + reached.detail + "; nothing was copied.");
    return kExitFailed;
  }
  // The records first, as they are (the totals are set whole afterwards), then everything
  // else with the totals as they stand now.
  std::uint64_t records = 0;
  files.visitRecords(0, [&](const StoreRecord& record) {
    into.record(record, {});
    ++records;
  });
  const StoreResult flushed = into.flush();
  if (!flushed.ok) {
    reportError(session, "the records could not be written: " + flushed.detail);
    return kExitFailed;
  }
  const StoreResult written = into.replaceAll(loaded.contents);
  if (!written.ok) {
    reportError(session, "the accounts could not be written: " + written.detail);
    return kExitFailed;
  }
  session.out() << "Copied " << loaded.contents.accounts.size() << " users, "
                << loaded.contents.bans.size() << " bans and " << records << " records to "
                << into.kind() << " (" << into.where() << ").\n";
  return kExitOk;
}

constexpr CliCommand kStoreCommands[] = {
    {"export", "", "[FILE]",
     "Write every user (the stored password text: a hash unless passwords are kept "
     "reversibly), with limits, ratio, totals, folders and rights, the blacklist and the "
     "settings that shape them as one JSON document: to FILE (mode 0600, replaced "
     "atomically) or standard output.",
     0, 1, "", false, exportStore},
    {"import", "", "FILE",
     "Replace every user, total and ban of the store by those of a document that export "
     "wrote. A document with any field at fault is refused with its line and field, and "
     "nothing is changed.",
     1, 1, "", true, importStore},
    {"store", "copy", "--to CONNECTION",
     "With the server stopped: copy the install folder's file store whole (transfer records, "
     "then users, totals and bans) into the store CONNECTION names (as the setting Store "
     "would).",
     0, 0, "to=", true, copyStore},
};

}  // namespace

std::span<const CliCommand> storeCommands() {
  return kStoreCommands;
}

}  // namespace vemo::admin
