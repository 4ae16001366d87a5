// The admin channel's verbs over the running module.
#include "plugin/admin_requests.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "accounts/account_edit.h"
#include "config/setting_rules.h"
#include "config/settings_names.h"
#include "core/admin_commit.h"
#include "core/admin_protocol.h"
#include "core/server_status.h"
#include "net/socket_address.h"
#include "platform/version.h"
#include "plugin/status_text.h"

namespace vemo {
namespace {

using namespace channel;

// How long a followed event log waits for news before it looks whether to go on.
constexpr auto kFollowSlice = std::chrono::milliseconds(1000);

void ok(ReplySink& reply, const std::string& text = "") {
  reply.send(text.empty() ? Fields{"ok"} : Fields{"ok", text});
}

void fail(ReplySink& reply, const char* code, const std::string& text) {
  reply.send({"error", code, text});
}

// One change of a commit's body.
struct CommitChange {
  enum class Kind { kPutUser, kDeleteUser, kSet, kBanAdd, kBanRemove };
  Kind kind = Kind::kPutUser;
  std::string expect;  // the fingerprint the live thing must still have, or kAbsent
  Account account;     // kPutUser
  std::string name;    // kDeleteUser
  Setting setting;     // kSet
  std::string ip;      // kBanAdd, kBanRemove
};

bool validAccountName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxAccountNameBytes &&
         name.find('\0') == std::string::npos;
}

// Absolute, without a zero byte, and no two folders of the account with the same key.
bool validFolders(const Account& account) {
  std::vector<std::string> keys;
  for (const AccountDirectory& directory : account.directories) {
    if (directory.path.empty() || directory.path[0] != '/' ||
        directory.path.find('\0') != std::string::npos ||
        !folderPathProblem(directory.path).empty()) {
      return false;
    }
    const std::string key = directoryKey(directory.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      return false;
    }
    keys.push_back(key);
  }
  return true;
}

// The body of a commit as changes; null with `error` when a line is not one.
std::optional<std::vector<CommitChange>> parseCommitBody(const std::vector<Fields>& body,
                                                         std::string& error) {
  std::vector<CommitChange> changes;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const Fields& line = body[i];
    CommitChange change;
    const std::string verb = line.empty() ? "" : line[0];
    bool good = line.size() >= 2;
    if (verb == "put-user" && good) {
      std::size_t folders = 0;
      std::optional<Account> account = parseAccountFields(line, 2, folders);
      good = account && validAccountName(account->name) && folders <= body.size() - i - 1;
      for (std::size_t f = 0; good && f < folders; ++f) {
        const std::optional<AccountDirectory> folder = parseFolderFields(body[++i]);
        good = folder.has_value();
        if (good) {
          account->directories.push_back(*folder);
        }
      }
      good = good && validFolders(*account);
      if (good) {
        change.kind = CommitChange::Kind::kPutUser;
        change.account = std::move(*account);
      }
    } else if (verb == "delete-user" && line.size() == 3) {
      change.kind = CommitChange::Kind::kDeleteUser;
      change.name = line[2];
    } else if (verb == "set" && good) {
      const std::optional<Setting> record = parseSettingFields(line, 2);
      good = record && record->persistent && settingNameProblem(record->name).empty();
      if (good) {
        change.kind = CommitChange::Kind::kSet;
        change.setting = *record;
      }
    } else if ((verb == "ban-add" || verb == "ban-remove") && line.size() == 2) {
      change.kind =
          verb == "ban-add" ? CommitChange::Kind::kBanAdd : CommitChange::Kind::kBanRemove;
      change.ip = line[1];
      // Any entry may be taken off; a new one must be an address the listener can match.
      good = change.kind == CommitChange::Kind::kBanRemove || SocketAddress::parse(line[1]);
    } else {
      good = false;
    }
    if (!good) {
      error = "line " + std::to_string(i + 2) + " of the commit is not a change this module takes";
      return std::nullopt;
    }
    if (change.kind != CommitChange::Kind::kBanAdd &&
        change.kind != CommitChange::Kind::kBanRemove) {
      change.expect = line[1];
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

Setting* findRecord(std::vector<Setting>& records, const std::string& name) {
  auto it = std::find_if(records.begin(), records.end(),
                         [&](const Setting& record) { return record.name == name; });
  return it == records.end() ? nullptr : &*it;
}

void setRecord(std::vector<Setting>& records, const Setting& record) {
  switch (record.kind) {
    case SettingKind::kInt:
      setIntIn(records, record.name, record.intValue, true);
      break;
    case SettingKind::kBool:
      setBoolIn(records, record.name, record.boolValue, true);
      break;
    case SettingKind::kString:
      setStringIn(records, record.name, record.stringValue, true);
      break;
  }
}

// Applies the account and setting changes to the copies; "" when done, else why not.
std::string applyToCopies(const std::vector<CommitChange>& changes, AdminState& state) {
  for (const CommitChange& change : changes) {
    if (change.kind == CommitChange::Kind::kPutUser ||
        change.kind == CommitChange::Kind::kDeleteUser) {
      const std::string& name =
          change.kind == CommitChange::Kind::kPutUser ? change.account.name : change.name;
      auto live = std::find_if(state.accounts.begin(), state.accounts.end(),
                               [&](const Account& account) { return account.name == name; });
      const bool exists = live != state.accounts.end();
      if ((exists ? accountFingerprint(*live) : std::string(kAbsent)) != change.expect) {
        return "user \"" + name + "\" was changed by someone else meanwhile";
      }
      if (change.kind == CommitChange::Kind::kDeleteUser) {
        if (!exists) {
          return "user \"" + name + "\" does not exist";
        }
        state.accounts.erase(live);
      } else if (exists) {
        *live = change.account;  // the live byte totals stay with the live account
      } else {
        Account added = change.account;
        added.setBytesDownloaded(0);
        added.setBytesUploaded(0);
        state.accounts.push_back(std::move(added));
      }
    } else if (change.kind == CommitChange::Kind::kSet) {
      const Setting* live = findRecord(state.settings, change.setting.name);
      if (live != nullptr && !live->persistent) {
        return "\"" + live->name + "\" is worked out at run time and cannot be set";
      }
      if ((live != nullptr ? settingFingerprint(*live) : std::string(kAbsent)) != change.expect) {
        return "setting \"" + change.setting.name + "\" was changed by someone else meanwhile";
      }
      setRecord(state.settings, change.setting);
      state.flags.takeActive |= change.setting.name == kSettingServerActive;
      state.flags.takeStats |= change.setting.name == kSettingStatisticsPeriod;
    }
  }
  return "";
}

}  // namespace

bool AdminRequests::takesBody(const Fields& request) {
  return request.size() == 2 && request[1] == "commit";
}

void AdminRequests::answer(const Fields& request, const std::vector<Fields>& body,
                           ReplySink& reply) {
  if (request.empty() || request[0] != kVersion) {
    fail(reply, kErrorVersion, std::string("this module speaks ") + kVersion);
    return;
  }
  const std::string verb = request.size() > 1 ? request[1] : "";
  const std::size_t operands = request.size() - std::min<std::size_t>(request.size(), 2);
  using Handler = void (AdminRequests::*)(const Fields&, const std::vector<Fields>&, ReplySink&);
  struct Verb {
    const char* name;
    std::size_t minOperands;
    std::size_t maxOperands;
    Handler handler;
  };
  static constexpr Verb kVerbs[] = {
      {"hello", 0, 0, &AdminRequests::hello},   {"state", 0, 0, &AdminRequests::state},
      {"commit", 0, 0, &AdminRequests::commit}, {"status", 0, 0, &AdminRequests::status},
      {"kick", 1, 1, &AdminRequests::kick},     {"ban-session", 1, 1, &AdminRequests::banSession},
      {"start", 0, 0, &AdminRequests::start},   {"stop", 0, 0, &AdminRequests::stop},
      {"events", 2, 3, &AdminRequests::events},  // AFTER LIMIT [follow]
  };
  const auto known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                  [&](const Verb& entry) { return verb == entry.name; });
  if (known == std::end(kVerbs)) {
    fail(reply, kErrorUnknown, "no verb \"" + verb + "\" in " + kVersion);
    return;
  }
  if (operands < known->minOperands || operands > known->maxOperands) {
    fail(reply, kErrorBadRequest, "wrong number of fields for \"" + verb + "\"");
    return;
  }
  (this->*known->handler)(request, body, reply);
}

void AdminRequests::hello(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  reply.send({"hello", kPluginName, kProductVersion, kVersion});
  ok(reply);
}

void AdminRequests::state(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  for (const Setting& record : core_.settings().Snapshot()) {
    reply.send(withHead({"setting"}, settingFields(record)));
  }
  for (const Account& account : core_.accounts().snapshot()) {
    reply.send(withHead({"user"}, accountFields(account)));
    for (const AccountDirectory& directory : account.directories) {
      reply.send(folderFields(directory));
    }
  }
  for (const std::string& ip : core_.accounts().banList()) {
    reply.send({"ban", ip});
  }
  ok(reply);
}

void AdminRequests::commit(const Fields&, const std::vector<Fields>& body, ReplySink& reply) {
  std::string error;
  const std::optional<std::vector<CommitChange>> changes = parseCommitBody(body, error);
  if (!changes) {
    fail(reply, kErrorBadRequest, error);
    return;
  }
  std::string refusal;
  std::string invalid;
  const EditResult result = editAndCommit(core_, [&](AdminState& state) {
    const std::vector<Setting> before = state.settings;
    refusal = applyToCopies(*changes, state);
    if (!refusal.empty()) {
      return false;
    }
    for (const SettingProblem& problem : settingChangeProblems(before, state.settings)) {
      invalid += (invalid.empty() ? "" : "; ") + problem.text;
    }
    if (!invalid.empty()) {
      return false;
    }
    // The blacklist changes at once on the live list, as the settings page changes it.
    for (const CommitChange& change : *changes) {
      if (change.kind == CommitChange::Kind::kBanAdd) {
        core_.accounts().addBan(change.ip);
      } else if (change.kind == CommitChange::Kind::kBanRemove) {
        core_.accounts().removeBan(change.ip);
      }
    }
    return true;
  });
  if (!invalid.empty()) {
    fail(reply, kErrorBadRequest, invalid + "; nothing was changed");
  } else if (result == EditResult::kDropped) {
    fail(reply, kErrorConflict, refusal);
  } else if (result == EditResult::kNotSaved) {
    fail(reply, kErrorFailed,
         "the change is in effect, but the settings or accounts file in " + core_.installFolder() +
             " could not be written");
  } else {
    ok(reply, "saved");
  }
}

void AdminRequests::status(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  for (const Fields& line : statusLines(serverStatus(core_), std::time(nullptr))) {
    reply.send(line);
  }
  ok(reply);
}

namespace {

std::optional<std::uint32_t> sessionIdOf(const Fields& request) {
  const std::optional<std::uint64_t> id = parseUnsigned(request[2], 0xFFFFFFFE);
  return id ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*id)) : std::nullopt;
}

}  // namespace

void AdminRequests::kick(const Fields& request, const std::vector<Fields>&, ReplySink& reply) {
  const std::optional<std::uint32_t> id = sessionIdOf(request);
  if (!id || core_.registry().sessionById(*id) == nullptr) {
    fail(reply, kErrorNotFound, "no session " + request[2]);
    return;
  }
  core_.registry().disconnectSession(*id);
  ok(reply, "disconnected");
}

void AdminRequests::banSession(const Fields& request, const std::vector<Fields>&,
                               ReplySink& reply) {
  const std::optional<std::uint32_t> id = sessionIdOf(request);
  const std::string address = id ? core_.registry().peerAddressOf(*id) : "";
  if (!id || address.empty() || core_.registry().sessionById(*id) == nullptr) {
    fail(reply, kErrorNotFound, "no session " + request[2]);
    return;
  }
  core_.registry().disconnectSession(*id);
  const EditResult result = editAndCommit(core_, [&](AdminState&) {
    core_.accounts().addBan(address);
    return true;
  });
  reply.send({"banned", address});
  if (result == EditResult::kSaved) {
    ok(reply, "disconnected and banned");
  } else {
    fail(reply, kErrorFailed, "banned, but the accounts file could not be written");
  }
}

void AdminRequests::start(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  startOrStop(true, reply);
}

void AdminRequests::stop(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  startOrStop(false, reply);
}

void AdminRequests::startOrStop(bool start, ReplySink& reply) {
  // As the status page's buttons: the wish is remembered in "Active" and saved. The
  // server is started or stopped inside the commit, so two requests at once cannot leave
  // "Active" saying the opposite of what the server does.
  FtpServer& server = core_.server();
  const EditResult saved = editAndCommit(core_, [&](AdminState& state) {
    setBoolIn(state.settings, kSettingServerActive, start, true);
    state.flags.takeActive = true;
    if (start) {
      server.StartServer();
    } else {
      server.StopServer();
    }
    return true;
  });
  if (serverChanged_) {
    serverChanged_();
  }
  if (start && !server.IsServerRunning()) {
    // The failure's first line is the fixed title; the rest names the port, why and the fix.
    std::string why = server.startFailure();
    const std::size_t details = why.find("\r\n");
    why = details == std::string::npos ? "see the text log" : why.substr(details + 2);
    fail(reply, kErrorFailed,
         "the FTP server could not listen on port " +
             std::to_string(core_.settings().GetInt(kSettingPort)) + ": " + why);
  } else if (saved != EditResult::kSaved) {
    fail(reply, kErrorFailed, "done, but the settings file could not be written");
  } else {
    ok(reply, start ? "running on port " + std::to_string(server.listeningPort()) : "stopped");
  }
}

void AdminRequests::events(const Fields& request, const std::vector<Fields>&, ReplySink& reply) {
  const auto max = std::numeric_limits<std::uint64_t>::max();
  const std::optional<std::uint64_t> after = parseUnsigned(request[2], max);
  const std::optional<std::uint64_t> limit = parseUnsigned(request[3], max);
  const bool follow = request.size() == 5 && request[4] == "follow";
  if (!after || !limit || (request.size() == 5 && !follow)) {
    fail(reply, kErrorBadRequest, "events takes AFTER LIMIT [follow]");
    return;
  }
  SessionRegistry& registry = core_.registry();
  std::vector<StatusEvent> kept = registry.statusEventsAfter(*after);
  std::uint64_t last = kept.empty() ? *after : kept.back().sequence;
  const std::size_t skip = *limit == 0 || kept.size() <= *limit ? 0 : kept.size() - *limit;
  for (std::size_t i = skip; i < kept.size(); ++i) {
    if (!reply.send(eventFields(kept[i]))) {
      return;
    }
  }
  while (follow) {
    if (!reply.keepGoing()) {
      fail(reply, kErrorStopping, "the admin channel closes");
      return;
    }
    for (const StatusEvent& event : registry.waitForStatusEventsAfter(last, kFollowSlice)) {
      if (!reply.send(eventFields(event))) {
        return;
      }
      last = event.sequence;
    }
  }
  ok(reply, std::to_string(last));
}

}  // namespace vemo
