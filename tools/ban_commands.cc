// vemo-admin ban ...: the IP blacklist, kept in the accounts file.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "accounts/account_list.h"
#include "admin_session.h"
#include "command_families.h"
#include "json_writer.h"
#include "net/socket_address.h"
#include "value_text.h"

namespace vemo::admin {
namespace {

bool openAccounts(AdminSession& session, bool changes) {
  return session.open(changes) && session.loadAccounts();
}

int listBans(AdminSession& session, const CommandArgs& args) {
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

// The form the server gives a client's address: a dotted quad as written, an IPv6
// address in its shortest lower-case form (an IPv4-mapped one as its dotted quad).
std::optional<std::string> clientAddressText(const std::string& text) {
  if (isDottedQuad(text)) {
    return text;
  }
  if (text.find(':') == std::string::npos) {
    return std::nullopt;  // no dotted quad in any other spelling (octal, short forms)
  }
  const std::optional<SocketAddress> address = SocketAddress::parse(text);
  return address ? std::optional<std::string>(address->text()) : std::nullopt;
}

int addBan(AdminSession& session, const CommandArgs& args) {
  const std::optional<std::string> parsed = clientAddressText(args.operands[0]);
  if (!parsed) {
    reportError(session, "'" + args.operands[0] +
                             "' is not an IPv4 address in dotted-quad form (such as 10.0.0.7) "
                             "nor an IPv6 address (such as 2001:db8::7)");
    return kExitUsage;
  }
  const std::string& ip = *parsed;
  if (SocketAddress::parse(ip)->isUnspecified()) {
    reportError(session, ip + " is no client's address; nothing was changed.");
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

int removeBan(AdminSession& session, const CommandArgs& args) {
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

constexpr CommandEntry kBanCommands[] = {
    {"ban", "list", "[--json]", "List the blacklisted IP addresses, one per line.", 0, 0, "json",
     false, listBans},
    {"ban", "add", "IP",
     "Blacklist an IPv4 address (dotted quad such as 10.0.0.7) or an IPv6 address (such "
     "as 2001:db8::7): the server drops its connections at once, without a reply.",
     1, 1, "", true, addBan},
    {"ban", "remove", "IP", "Take an address off the blacklist.", 1, 1, "", true, removeBan},
};

}  // namespace

std::span<const CommandEntry> banCommands() {
  return kBanCommands;
}

}  // namespace vemo::admin
