// The admin channel's verbs over the running module.
#include "plugin/admin_requests.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/admin_change.h"
#include "core/admin_protocol.h"
#include "core/server_status.h"
#include "core/store_document.h"
#include "platform/version.h"
#include "plugin/status_text.h"

namespace vemo {
namespace {

using namespace channel;

// How long a followed event log waits for news before it looks whether to go on.
constexpr auto kFollowSlice = std::chrono::milliseconds(1000);

// Ends a successful reply: a lone "ok" when `text` is empty, otherwise "ok TEXT".
void ok(ReplySink& reply, const std::string& text = "") {
  reply.send(text.empty() ? Fields{"ok"} : Fields{"ok", text});
}

// Ends a failed reply as one "error CODE TEXT" line.
void fail(ReplySink& reply, const char* code, const std::string& text) {
  reply.send({"error", code, text});
}

}  // namespace

// Only a request of exactly two fields, version and verb, whose verb is commit or import carries a
// body. For example {VERSION, "commit"} is true, while {VERSION, "commit", "x"} is false because
// it has three fields.
bool AdminRequests::takesBody(const Fields& request) {
  return request.size() == 2 && (request[1] == "commit" || request[1] == "import");
}

// Checks the version in the first field, looks the verb up in kVerbs, checks how many operands it
// has, then calls the handler through its member pointer. Each handler can then index its operands
// without checking them again.
void AdminRequests::answer(const Fields& request, const std::vector<Fields>& body,
                           ReplySink& reply) {
  if (request.empty() || request[0] != kVersion) {
    fail(reply, kErrorVersion, std::string("this module speaks ") + kVersion);
    return;
  }
  const std::string verb = request.size() > 1 ? request[1] : "";
  // Counts the fields after the version and the verb. The min keeps a one-field request at 0
  // instead of wrapping around. For example, {VERSION, "events", "5", "10"} gives 2.
  const std::size_t operands = request.size() - std::min<std::size_t>(request.size(), 2);
  using Handler = void (AdminRequests::*)(const Fields&, const std::vector<Fields>&, ReplySink&);
  struct Verb {
    const char* name;
    std::size_t minOperands;
    std::size_t maxOperands;
    Handler handler;
  };
  // Each verb's allowed operand range. The range for events (2 to 3) is what lets events read
  // request[2] and request[3], and request[4] when it is there.
  static constexpr Verb kVerbs[] = {
      {"hello", 0, 0, &AdminRequests::hello},
      {"state", 0, 0, &AdminRequests::state},
      {"commit", 0, 0, &AdminRequests::commit},
      {"status", 0, 0, &AdminRequests::status},
      {"kick", 1, 1, &AdminRequests::kick},
      {"ban-session", 1, 1, &AdminRequests::banSession},
      {"start", 0, 0, &AdminRequests::start},
      {"stop", 0, 0, &AdminRequests::stop},
      {"events", 2, 3, &AdminRequests::events},  // AFTER LIMIT [follow]
      {"import", 0, 0, &AdminRequests::importStore},
      {"quotas", 0, 0, &AdminRequests::quotas},
  };
  const auto known = std::find_if(std::begin(kVerbs), std::end(kVerbs),
                                  [&](const Verb& entry) { return verb == entry.name; });
  if (known == std::end(kVerbs)) {
    fail(reply, kErrorUnknown, "no verb \"" + verb + "\" in " + kVersion);
    return;
  }
  // Too few operands would make handlers such as kick and events read past the end of `request`,
  // so this check has to come before the dispatch.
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

// Sends every setting, then each account with its folder lines right after it, then each banned
// address, and finally ok.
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

void AdminRequests::quotas(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  for (const FolderQuotaUsage& usage : core_.quotaUsage()) {
    reply.send(quotaUsageFields(usage));
  }
  ok(reply);
}

// Joins the whole document and parses it before anything is applied. A malformed line or a failed
// parse leaves the store untouched.
void AdminRequests::importStore(const Fields&, const std::vector<Fields>& body, ReplySink& reply) {
  // The document in pieces, one "json TEXT" line each, joined back byte for byte.
  std::string text;
  for (const Fields& line : body) {
    if (line.size() != 2 || line[0] != "json") {
      fail(reply, kErrorBadRequest, "an import body is made of \"json\" lines");
      return;
    }
    text += line[1];
  }
  std::string error;
  const std::optional<StoreDocument> document = parseStoreDocument(text, error);
  if (!document) {
    fail(reply, kErrorBadRequest, error + "; nothing was changed");
    return;
  }
  const actions::Result result =
      actions::importStore(core_, document->contents, document->settings);
  if (result.outcome != actions::Outcome::kDone) {
    fail(reply, kErrorFailed, result.detail + "; nothing was changed");
    return;
  }
  // The change callback is optional and is called only after an import succeeds.
  if (serverChanged_) {
    serverChanged_();
  }
  ok(reply);
}

// kNotSaved means the change already took effect but could not be saved, so it is reported as a
// failure that names the install folder.
void AdminRequests::commit(const Fields&, const std::vector<Fields>& body, ReplySink& reply) {
  std::string error;
  const std::optional<std::vector<AdminChange>> changes = parseCommitBody(body, error);
  if (!changes) {
    fail(reply, kErrorBadRequest, error);
    return;
  }
  const actions::Result result = actions::commitChanges(core_, *changes);
  switch (result.outcome) {
    case actions::Outcome::kInvalid:
      fail(reply, kErrorBadRequest, result.detail + "; nothing was changed");
      break;
    case actions::Outcome::kConflict:
      fail(reply, kErrorConflict, result.detail);
      break;
    case actions::Outcome::kNotSaved:
      fail(reply, kErrorFailed,
           "the change is in effect, but the settings or accounts file in " +
               core_.installFolder() + " could not be written");
      break;
    // Any outcome not named above, kDone included, is answered "saved".
    default:
      ok(reply, "saved");
      break;
  }
}

void AdminRequests::status(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  ServerStatus seen = serverStatus(core_);
  addClusterStatus(core_.store(), seen);
  for (const Fields& line : statusLines(seen, std::time(nullptr))) {
    reply.send(line);
  }
  ok(reply);
}

namespace {

// A session of this node ("ID"), or of a node of the cluster ("NODE:ID", NODE the start
// of its id in hexadecimal digits).
struct SessionName {
  std::string node;
  std::uint32_t id = 0;
};

// Parses request[2]. "NODE:ID" splits at the first colon, and NODE must be 1 to 64 lowercase
// hexadecimal digits. For example, "3f:12" gives node "3f" and id 12, "12" gives an empty node,
// and "3F:12" is rejected. parseUnsigned bounds the id at 0xFFFFFFFE before it is cast to 32 bits.
std::optional<SessionName> sessionIdOf(const Fields& request) {
  const std::string& text = request[2];
  SessionName name;
  std::string id = text;
  if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
    name.node = text.substr(0, colon);
    id = text.substr(colon + 1);
    if (name.node.empty() || name.node.size() > 64 ||
        name.node.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return std::nullopt;
    }
  }
  const std::optional<std::uint64_t> number = parseUnsigned(id, 0xFFFFFFFE);
  if (!number) {
    return std::nullopt;
  }
  name.id = static_cast<std::uint32_t>(*number);
  return name;
}

}  // namespace

// A session name that cannot be parsed gets the same "no session" answer as a session that is not
// found.
void AdminRequests::kick(const Fields& request, const std::vector<Fields>&, ReplySink& reply) {
  const std::optional<SessionName> name = sessionIdOf(request);
  const actions::Result result = name ? actions::kickSession(core_, name->node, name->id)
                                      : actions::Result{actions::Outcome::kNoSession, ""};
  if (result.outcome == actions::Outcome::kNoSession) {
    fail(reply, kErrorNotFound, "no session " + request[2]);
    return;
  }
  if (result.outcome == actions::Outcome::kFailed) {
    fail(reply, kErrorFailed, "session " + request[2] + ": " + result.detail);
    return;
  }
  ok(reply, "disconnected");
}

// Sends the "banned" line before the final ok or error. Any outcome other than kNoSession, kFailed
// or kDone means the ban is in force but was not written to the accounts file.
void AdminRequests::banSession(const Fields& request, const std::vector<Fields>&,
                               ReplySink& reply) {
  const std::optional<SessionName> name = sessionIdOf(request);
  const actions::Result result = name ? actions::banSession(core_, name->node, name->id)
                                      : actions::Result{actions::Outcome::kNoSession, ""};
  if (result.outcome == actions::Outcome::kNoSession) {
    fail(reply, kErrorNotFound, "no session " + request[2]);
    return;
  }
  if (result.outcome == actions::Outcome::kFailed) {
    fail(reply, kErrorFailed, "session " + request[2] + ": " + result.detail);
    return;
  }
  reply.send({"banned", result.detail});
  if (result.outcome == actions::Outcome::kDone) {
    ok(reply, "disconnected and banned");
  } else {
    fail(reply, kErrorFailed, "banned, but the accounts file could not be written");
  }
}

void AdminRequests::start(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  answerSwitch(true, actions::startServer(core_), reply);
}

void AdminRequests::stop(const Fields&, const std::vector<Fields>&, ReplySink& reply) {
  answerSwitch(false, actions::stopServer(core_), reply);
}

// Calls the change callback whatever the outcome, before answering.
void AdminRequests::answerSwitch(bool start, const actions::Result& result, ReplySink& reply) {
  if (serverChanged_) {
    serverChanged_();
  }
  // The detail is split at its first CRLF. For example, "TITLE\r\nport busy" gives why = "port
  // busy". Without a CRLF the reply points to the text log instead.
  if (result.outcome == actions::Outcome::kCouldNotListen) {
    // The failure's first line is the fixed title; the rest names the port, why and the fix.
    const std::size_t details = result.detail.find("\r\n");
    const std::string why =
        details == std::string::npos ? "see the text log" : result.detail.substr(details + 2);
    fail(reply, kErrorFailed,
         "the FTP server could not listen on port " +
             std::to_string(core_.settings().GetInt(kSettingPort)) + ": " + why);
  } else if (result.outcome == actions::Outcome::kNotSaved) {
    fail(reply, kErrorFailed, "done, but the settings file could not be written");
  } else {
    ok(reply,
       start ? "running on port " + std::to_string(core_.server().listeningPort()) : "stopped");
  }
}

// AFTER is the last sequence the client has seen, and LIMIT caps how many kept events are sent,
// with 0 meaning all of them. For example, with 10 events kept and a limit of 3, skip is 7, so
// only the newest three are sent.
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
  // `last` is taken from the newest kept event, which is always among those sent. When nothing is
  // kept it stays at AFTER.
  std::uint64_t last = kept.empty() ? *after : kept.back().sequence;
  const std::size_t skip = *limit == 0 || kept.size() <= *limit ? 0 : kept.size() - *limit;
  for (std::size_t i = skip; i < kept.size(); ++i) {
    // A send that fails ends the request with no closing ok or error line, because the receiver is
    // gone.
    if (!reply.send(eventFields(kept[i]))) {
      return;
    }
  }
  // Following loops in slices of up to one second each. Before each wait it checks keepGoing, so a
  // closing channel gets kErrorStopping within about one slice. A followed log therefore never
  // reaches the ok below.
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
  // The ok line carries the last sequence, which the client can pass as AFTER on its next request
  // to continue without gaps.
  ok(reply, std::to_string(last));
}

}  // namespace vemo
