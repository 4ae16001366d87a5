// vemo-admin ban ...: the IP blacklist, kept in the accounts file.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "accounts/account_list.h"
#include "cli_session.h"
#include "command_families.h"
#include "core/admin_change.h"
#include "json_writer.h"
#include "value_text.h"

namespace vemo::admin {
namespace {

bool openAccounts(CliSession& session, bool changes) {
  return session.open(changes) && session.loadAccounts();
}

int listBans(CliSession& session, const CommandArgs& args) {
  if (!openAccounts(session, false)) {
    return kExitFailed;
  }
  if (args.has("json")) {
    JsonWriter json;
    json.beginObject().key("bans").beginArray();
    for (const std::string& ip : session.banList()) {
      json.value(ip);
    }
    session.out() << json.endArray().endObject().text();
    return kExitOk;
  }
  for (const std::string& ip : session.banList()) {
    session.out() << ip << "\n";
  }
  return kExitOk;
}

int addBan(CliSession& session, const CommandArgs& args) {
  const std::optional<std::string> parsed = clientAddressText(args.operands[0]);
  if (!parsed) {
    reportError(session, "'" + args.operands[0] +
                             "' is not an IPv4 address in dotted-quad form (such as 10.0.0.7) "
                             "nor an IPv6 address (such as 2001:db8::7)");
    return kExitUsage;
  }
  const std::string& ip = *parsed;
  if (const std::optional<std::string> problem = checkBanAddress(ip)) {
    reportError(session, *problem + "; nothing was changed.");
    return kExitFailed;
  }
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  if (session.core().accounts().isBanned(ip)) {
    session.out() << ip << " is already on the blacklist.\n";
    return kExitOk;
  }
  session.core().accounts().addBan(ip);
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Added " << ip << " to the blacklist.\n";
  return kExitOk;
}

int removeBan(CliSession& session, const CommandArgs& args) {
  std::string ip = args.operands[0];
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  // Entries are matched exactly as stored, so that any entry can be taken off; an IPv6
  // address written another way finds the entry in the server's form.
  if (!session.core().accounts().isBanned(ip)) {
    const std::optional<std::string> parsed = clientAddressText(ip);
    if (!parsed || !session.core().accounts().isBanned(*parsed)) {
      reportError(session, ip + " is not on the blacklist");
      return kExitFailed;
    }
    ip = *parsed;
  }
  session.core().accounts().removeBan(ip);
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Removed " << ip << " from the blacklist.\n";
  return kExitOk;
}

constexpr CliCommand kBanCommands[] = {
    {"ban", "list", "[--json]", "List the blacklisted IP addresses, one per line.", 0, 0, "json",
     false, listBans},
    {"ban", "add", "IP",
     "Blacklist an IPv4 address (dotted quad such as 10.0.0.7) or an IPv6 address (such "
     "as 2001:db8::7): the server drops its connections at once, without a reply.",
     1, 1, "", true, addBan},
    {"ban", "remove", "IP", "Take an address off the blacklist.", 1, 1, "", true, removeBan},
};

}  // namespace

std::span<const CliCommand> banCommands() {
  return kBanCommands;
}

}  // namespace vemo::admin
