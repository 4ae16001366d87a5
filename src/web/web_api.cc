// The REST resources over the administrator's actions.
#include "web/web_api.h"

#include <httplib.h>

#include <algorithm>
#include <ctime>

#include "accounts/account_list.h"
#include "core/admin_actions.h"
#include "core/admin_protocol.h"
#include "core/server_core.h"
#include "core/server_status.h"
#include "logs/transfer_log.h"

namespace vemo::web {
namespace {

// Any value not listed here, kIdle included, is reported as "idle".
const char* activityWord(SessionActivity activity) {
  switch (activity) {
    case SessionActivity::kDownloading:
      return "downloading";
    case SessionActivity::kUploading:
      return "uploading";
    case SessionActivity::kIdle:
      break;
  }
  return "idle";
}

// Scans a snapshot of the accounts and returns a copy of the one named exactly `name`, so later
// changes to the live accounts do not alter what the caller holds.
std::optional<Account> liveAccount(ServerCore& core, const std::string& name) {
  for (const Account& account : core.accounts().snapshot()) {
    if (account.name == name) {
      return account;
    }
  }
  return std::nullopt;
}

// When parseBody refuses, the 400 answer is already written by the time nothing comes back, so
// callers only return.
std::optional<Json> bodyOf(const httplib::Request& request, httplib::Response& response) {
  std::string error;
  std::optional<Json> body = parseBody(request.body, error);
  if (!body) {
    refuse(response, 400, error);
  }
  return body;
}

// The revision a change names: the body's "revision" when it has one (a mismatch is a
// conflict), else the live one.
std::optional<std::string> expectedRevision(const Json& body, const std::string& live,
                                            httplib::Response& response) {
  if (!body.contains("revision")) {
    return live;
  }
  // A revision that is present but not a text is answered with 400 here; the empty result tells
  // the caller that the response is already set.
  if (!body["revision"].is_string()) {
    refuse(response, 400, "\"revision\" must be a text");
    return std::nullopt;
  }
  return body["revision"].get<std::string>();
}

}  // namespace

// dump(-1, ' ', false, replace) writes compact JSON and leaves non-ASCII characters unescaped. It
// replaces invalid UTF-8 with U+FFFD instead of throwing, so a stored text with bad bytes still
// gets an answer.
void answer(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                       "application/json");
}

void refuse(httplib::Response& response, int status, const std::string& why) {
  answer(response, status, Json{{"error", why}});
}

void Resources::status(const httplib::Request&, httplib::Response& response) {
  const ServerStatus status = serverStatus(core_);
  Json sessions = Json::array();
  // Each session becomes one object in "sessions"; rates and times are passed on as ServerStatus
  // holds them.
  for (const SessionStatus& session : status.sessions) {
    sessions.push_back({{"id", session.id},
                        {"user", session.userName},
                        {"loggedIn", session.loggedIn},
                        {"address", session.peerAddress},
                        {"connected", session.connectTime},
                        {"folder", session.currentDirectory},
                        {"activity", activityWord(session.activity)},
                        {"file", session.fileName},
                        {"downloadRate", session.downRate},
                        {"uploadRate", session.upRate}});
  }
  answer(response, 200,
         {{"running", status.running},
          {"started", status.startTime},
          {"port", status.port},
          {"downloadRate", status.downRate},
          {"uploadRate", status.upRate},
          {"store",
           {{"kind", status.store.kind},
            {"reachable", status.store.reachable},
            {"detail", status.store.detail}}},
          {"sessions", sessions}});
}

void Resources::kick(const httplib::Request& request, httplib::Response& response) {
  // The id is parsed from the path's first capture with an upper bound of 0xFFFFFFFE, so the cast
  // to 32 bits below loses nothing.
  const std::optional<std::uint64_t> id =
      channel::parseUnsigned(request.matches[1].str(), 0xFFFFFFFE);
  // The || short-circuits: kickSession runs only for a parsed id. An id that does not parse and an
  // unknown session both end in 404.
  if (!id || actions::kickSession(core_, static_cast<std::uint32_t>(*id)).outcome ==
                 actions::Outcome::kNoSession) {
    refuse(response, 404, "no session " + request.matches[1].str());
    return;
  }
  answer(response, 200, {{"done", "disconnected"}});
}

void Resources::banSession(const httplib::Request& request, httplib::Response& response) {
  const std::optional<std::uint64_t> id =
      channel::parseUnsigned(request.matches[1].str(), 0xFFFFFFFE);
  // An id that does not parse is turned into a kNoSession result, so that one branch answers both
  // cases with 404.
  const actions::Result result = id ? actions::banSession(core_, static_cast<std::uint32_t>(*id))
                                    : actions::Result{actions::Outcome::kNoSession, ""};
  if (result.outcome == actions::Outcome::kNoSession) {
    refuse(response, 404, "no session " + request.matches[1].str());
  } else if (result.outcome != actions::Outcome::kDone) {
    refuse(response, 500, "banned " + result.detail + ", but the blacklist could not be saved");
  } else {
    answer(response, 200, {{"done", "disconnected and banned"}, {"address", result.detail}});
  }
}

void Resources::switchServer(bool start, httplib::Response& response) {
  const actions::Result result = start ? actions::startServer(core_) : actions::stopServer(core_);
  // The callback runs after every attempt, whether or not it succeeded, and before the answer is
  // written.
  if (serverChanged_) {
    serverChanged_();
  }
  if (result.outcome == actions::Outcome::kCouldNotListen) {
    refuse(response, 500, "the FTP server could not listen: " + result.detail);
  } else if (result.outcome == actions::Outcome::kNotSaved) {
    refuse(response, 500, "done, but the settings file could not be written");
  } else {
    // The answer reports the server's state as read after the action, not the state that was asked
    // for.
    answer(
        response, 200,
        {{"running", core_.server().IsServerRunning()}, {"port", core_.server().listeningPort()}});
  }
}

void Resources::startServer(const httplib::Request&, httplib::Response& response) {
  switchServer(true, response);
}

void Resources::stopServer(const httplib::Request&, httplib::Response& response) {
  switchServer(false, response);
}

void Resources::listUsers(const httplib::Request&, httplib::Response& response) {
  Json users = Json::array();
  // Quota usage is read once here, and accountJson matches it to each account's folders.
  const std::vector<FolderQuotaUsage> usage = core_.quotaUsage();
  for (const Account& account : core_.accounts().snapshot()) {
    users.push_back(accountJson(account, usage));
  }
  answer(response, 200, {{"users", users}});
}

void Resources::showUser(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Account> account = liveAccount(core_, request.matches[1].str());
  if (!account) {
    refuse(response, 404, "no user \"" + request.matches[1].str() + "\"");
    return;
  }
  answer(response, 200, accountJson(*account, core_.quotaUsage()));
}

void Resources::addUser(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Json> body = bodyOf(request, response);
  if (!body) {
    return;
  }
  if (!body->contains("name") || !(*body)["name"].is_string()) {
    refuse(response, 400, "a new user needs a \"name\"");
    return;
  }
  std::string error;
  // The account starts as a fresh Account with the body's name, and accountFromJson applies the
  // body's other fields over it.
  std::optional<Account> account =
      accountFromJson(*body, Account((*body)["name"].get<std::string>()), error);
  if (!account) {
    refuse(response, 400, error);
    return;
  }
  if (const auto problem = checkAccount(*account)) {
    refuse(response, 400, *problem);
    return;
  }
  AdminChange change;
  change.kind = AdminChange::Kind::kPutUser;
  change.expect = channel::kAbsent;  // someone else adding the same name is a conflict
  change.account = *account;
  commit({change}, response, {{"done", "added"}, {"name", account->name}});
  // Only a successful commit turns into 201; refusals keep their own status.
  if (response.status == 200) {
    response.status = 201;
  }
}

void Resources::changeUser(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Json> body = bodyOf(request, response);
  if (!body) {
    return;
  }
  const std::string name = request.matches[1].str();
  const std::optional<Account> live = liveAccount(core_, name);
  if (!live) {
    refuse(response, 404, "no user \"" + name + "\"");
    return;
  }
  // The comparison is between JSON values, so a "name" that is a different text, or not a text at
  // all, is refused. An equal name may be sent back.
  if (body->contains("name") && (*body)["name"] != name) {
    refuse(response, 400, "a user's name cannot be changed; add one and delete the other");
    return;
  }
  // Without "revision", the expected revision is the fingerprint of the account read just now, so
  // only a change committed between this read and the commit counts as a conflict.
  const std::optional<std::string> expect =
      expectedRevision(*body, channel::accountFingerprint(*live), response);
  if (!expect) {
    return;
  }
  std::string error;
  // Fields absent from the body keep the live account's values.
  const std::optional<Account> account = accountFromJson(*body, *live, error);
  if (!account) {
    refuse(response, 400, error);
    return;
  }
  if (const auto problem = checkAccount(*account)) {
    refuse(response, 400, *problem);
    return;
  }
  AdminChange change;
  change.kind = AdminChange::Kind::kPutUser;
  change.expect = *expect;
  change.account = *account;
  commit({change}, response, {{"done", "changed"}, {"name", name}});
}

void Resources::setPassword(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Json> body = bodyOf(request, response);
  if (!body) {
    return;
  }
  // The body must hold exactly one key, "password". Its type is checked later, when changeUser
  // parses the body again and applies it through accountFromJson.
  if (!body->contains("password") || body->size() != 1) {
    refuse(response, 400, "the body is {\"password\": TEXT}");
    return;
  }
  // changeUser repeats the lookup, the revision and the checks on its own. Since the body has no
  // "revision", the live fingerprint is expected.
  changeUser(request, response);
}

void Resources::deleteUser(const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.matches[1].str();
  const std::optional<Account> live = liveAccount(core_, name);
  if (!live) {
    refuse(response, 404, "no user \"" + name + "\"");
    return;
  }
  AdminChange change;
  change.kind = AdminChange::Kind::kDeleteUser;
  change.name = name;
  // An If-Match header's value is used as the expected revision as it stands; without one, the
  // fingerprint just read is expected.
  change.expect = request.has_header("If-Match") ? request.get_header_value("If-Match")
                                                 : channel::accountFingerprint(*live);
  commit({change}, response, {{"done", "deleted"}, {"name", name}});
}

void Resources::listBans(const httplib::Request&, httplib::Response& response) {
  answer(response, 200, {{"blacklist", core_.accounts().banList()}});
}

void Resources::addBan(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Json> body = bodyOf(request, response);
  if (!body) {
    return;
  }
  if (!body->contains("address") || !(*body)["address"].is_string()) {
    refuse(response, 400, "the body is {\"address\": TEXT}");
    return;
  }
  AdminChange change;
  change.kind = AdminChange::Kind::kBanAdd;
  change.ip = (*body)["address"].get<std::string>();
  if (const auto problem = checkBanAddress(change.ip)) {
    refuse(response, 400, *problem);
    return;
  }
  commit({change}, response, {{"done", "banned"}, {"address", change.ip}});
}

void Resources::removeBan(const httplib::Request& request, httplib::Response& response) {
  AdminChange change;
  change.kind = AdminChange::Kind::kBanRemove;
  change.ip = request.matches[1].str();
  const std::vector<std::string> bans = core_.accounts().banList();
  // The address must match a blacklist entry exactly as text; otherwise the answer is 404 and
  // nothing is committed.
  if (std::find(bans.begin(), bans.end(), change.ip) == bans.end()) {
    refuse(response, 404, change.ip + " is not on the blacklist");
    return;
  }
  commit({change}, response, {{"done", "removed"}, {"address", change.ip}});
}

void Resources::listSettings(const httplib::Request&, httplib::Response& response) {
  Json settings = Json::array();
  for (const Setting& record : core_.settings().Snapshot()) {
    // Only persistent settings are listed, and among them only those for which checkSetting finds
    // no problem.
    if (record.persistent && !checkSetting(record)) {
      settings.push_back(settingJson(record));
    }
  }
  answer(response, 200, {{"settings", settings}});
}

void Resources::changeSettings(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Json> body = bodyOf(request, response);
  if (!body) {
    return;
  }
  if (!body->contains("settings") || !(*body)["settings"].is_object() ||
      (body->contains("revisions") && !(*body)["revisions"].is_object())) {
    refuse(response, 400, "the body is {\"settings\": {NAME: VALUE}, \"revisions\": {NAME: TEXT}}");
    return;
  }
  const std::vector<Setting> live = core_.settings().Snapshot();
  std::vector<AdminChange> changes;
  // Every setting is parsed and checked before anything is committed. The first refusal answers
  // 400 and drops the changes built so far.
  for (const auto& item : (*body)["settings"].items()) {
    const std::string& name = item.key();
    const Json& value = item.value();
    const auto found = std::find_if(live.begin(), live.end(),
                                    [&](const Setting& record) { return record.name == name; });
    // Unknown names and settings that are not persistent are refused with the same message.
    if (found == live.end() || !found->persistent) {
      refuse(response, 400, "no setting \"" + name + "\" that can be set");
      return;
    }
    std::string error;
    const std::optional<Setting> record = settingFromJson(*found, value, error);
    if (!record) {
      refuse(response, 400, error);
      return;
    }
    if (const auto problem = checkSetting(*record)) {
      refuse(response, 400, *problem);
      return;
    }
    AdminChange change;
    change.kind = AdminChange::Kind::kSet;
    change.setting = *record;
    // The default expectation is the fingerprint of the setting as read just now; a text under the
    // same name in "revisions" replaces it.
    change.expect = channel::settingFingerprint(*found);
    if (body->contains("revisions") && (*body)["revisions"].contains(name)) {
      const Json& revision = (*body)["revisions"][name];
      if (!revision.is_string()) {
        refuse(response, 400, "a revision is a text");
        return;
      }
      change.expect = revision.get<std::string>();
    }
    changes.push_back(std::move(change));
  }
  // All the changes go to commitChanges in one call, and the answer reports how many were sent.
  commit(changes, response, {{"done", "saved"}, {"changed", changes.size()}});
}

void Resources::statistics(const httplib::Request&, httplib::Response& response) {
  std::uint64_t counts[5] = {};
  std::uint64_t bytesDown = 0;
  std::uint64_t bytesUp = 0;
  // The files moved in each of the last 24 whole hours (the current one last), for the
  // page's chart.
  constexpr int kHours = 24;
  // Rounds now down to a whole hour and goes back 23 hours more: at 10:37 the window starts at
  // 11:00 the day before, and bucket 23 covers 10:00 to 11:00 today.
  const std::time_t hourStart = std::time(nullptr) / 3600 * 3600 - (kHours - 1) * 3600;
  std::uint64_t hourlyDown[kHours] = {};
  std::uint64_t hourlyUp[kHours] = {};
  std::uint64_t hourlyBytesDown[kHours] = {};
  std::uint64_t hourlyBytesUp[kHours] = {};
  core_.store().visitRecords(0, [&](const StoreRecord& record) {
    const std::time_t offset = record.time - hourStart;
    // Records before the window, or at or after its end, get -1 and count only in the totals. For
    // example, a download at 10:59 today has offset 23*3600 + 59*60 and falls in bucket 23.
    const int hour = offset >= 0 && offset < kHours * 3600 ? static_cast<int>(offset / 3600) : -1;
    // The hourly buckets count only downloads and uploads, while the switch below counts five
    // kinds over every record visited.
    if (hour >= 0 && record.type == kRecordDownload) {
      ++hourlyDown[hour];
      hourlyBytesDown[hour] += record.bytes;
    } else if (hour >= 0 && record.type == kRecordUpload) {
      ++hourlyUp[hour];
      hourlyBytesUp[hour] += record.bytes;
    }
    switch (record.type) {
      case kRecordConnection:
        ++counts[0];
        break;
      case kRecordLogin:
        ++counts[1];
        break;
      case kRecordLoginFailed:
        ++counts[2];
        break;
      case kRecordDownload:
        ++counts[3];
        bytesDown += record.bytes;
        break;
      case kRecordUpload:
        ++counts[4];
        bytesUp += record.bytes;
        break;
      // Record types other than these five are left out of every count.
      default:
        break;
    }
  });
  // The C arrays become JSON arrays of 24 numbers, oldest hour first, and "start" lets the page
  // place them in time.
  answer(response, 200,
         {{"connections", counts[0]},
          {"logins", counts[1]},
          {"failedLogins", counts[2]},
          {"filesDownloaded", counts[3]},
          {"bytesDownloaded", bytesDown},
          {"filesUploaded", counts[4]},
          {"bytesUploaded", bytesUp},
          {"hourly",
           {{"start", hourStart},
            {"bucketSeconds", 3600},
            {"downloads", hourlyDown},
            {"uploads", hourlyUp},
            {"bytesDownloaded", hourlyBytesDown},
            {"bytesUploaded", hourlyBytesUp}}}});
}

void Resources::commit(const std::vector<AdminChange>& changes, httplib::Response& response,
                       const Json& done) {
  const actions::Result result = actions::commitChanges(core_, changes);
  switch (result.outcome) {
    case actions::Outcome::kConflict:
      refuse(response, 409, result.detail);
      break;
    case actions::Outcome::kInvalid:
      refuse(response, 400, result.detail + "; nothing was changed");
      break;
    case actions::Outcome::kNotSaved:
      // The change already took effect here; the 500 only reports that a file in the install
      // folder could not be written.
      refuse(response, 500,
             "the change is in effect, but a file in " + core_.installFolder() +
                 " could not be written");
      break;
    // kDone, and every outcome not named above, is answered 200 with `done`.
    default:
      answer(response, 200, done);
      break;
  }
}

}  // namespace vemo::web
