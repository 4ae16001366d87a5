// vemo-admin user ...: list, show, add and delete accounts, set or clear a password, and
// set an account's limits and ratio.
#include <array>
#include <ostream>

#include "accounts/account_edit.h"
#include "accounts/address_rules.h"
#include "cli_session.h"
#include "command_families.h"
#include "core/admin_change.h"
#include "core/folder_rights.h"
#include "json_writer.h"
#include "logs/statistics.h"
#include "password_input.h"
#include "value_text.h"

namespace vemo::admin {
namespace {

// The limits `user set` changes, by option name.
struct LimitField {
  // The option name doubles as the JSON key in userJson and as the name setLimits looks up in the
  // arguments.
  const char* option;
  // A pointer to one int32 member of Account, so a single loop can read or write any of the six
  // limits.
  std::int32_t Account::*field;
  // The label for `user show`; it must stay under 19 bytes, because showUser pads the label plus
  // its colon to 20 columns with an unsigned subtraction.
  const char* label;
  // The unit is appended right after the number, so it carries its own leading space.
  const char* unit;
};

// This order sets the order of the limits in both `show` outputs and the order in which setLimits
// applies them.
constexpr std::array<LimitField, 6> kLimits = {{
    {"max-logins", &Account::maxLogins, "Max logins", ""},
    {"max-logins-per-ip", &Account::maxLoginsPerIp, "Max logins per IP", ""},
    {"timeout", &Account::timeoutSeconds, "Time-out", " s"},
    {"max-upload", &Account::maxUploadKBps, "Max upload", " KB/s"},
    {"max-download", &Account::maxDownloadKBps, "Max download", " KB/s"},
    {"ratio", &Account::ratio, "Ratio", ""},
}};

// What an edit that was not done means, in the tool's words.
std::string editRefusal(AccountEdit result, const std::string& name) {
  // kDone and any other result fall to the default, which gives the generic refusal.
  switch (result) {
    case AccountEdit::kEmpty:
      return "the user name is empty";
    case AccountEdit::kNameExists:
      return "user \"" + name + "\" already exists";
    case AccountEdit::kInvalid:
      return "a user name has at most " + std::to_string(kMaxAccountNameBytes) +
             " bytes and no control byte";
    case AccountEdit::kNotFound:
      return "there is no user \"" + name + "\"";
    default:
      return "the change was refused";
  }
}

// The accounts are loaded only when the session opened, because && stops at the first failure.
bool openAccounts(CliSession& session, bool changes) {
  return session.open(changes) && session.loadAccounts();
}

// Names come out in the session's account order, as a JSON array of strings or one per line.
int listUsers(CliSession& session, const CommandArgs& args) {
  if (!openAccounts(session, false)) {
    return kExitFailed;
  }
  if (args.has("json")) {
    JsonWriter json;
    json.beginObject().key("users").beginArray();
    for (const Account& account : session.accounts()) {
      json.value(account.name);
    }
    session.out() << json.endArray().endObject().text();
    return kExitOk;
  }
  for (const Account& account : session.accounts()) {
    session.out() << account.name << "\n";
  }
  return kExitOk;
}

// A ratio of 3 shows as "3:1", and 0 or below shows "off". For other limits, 0 or below gains "
// (no limit)": max-upload 0 becomes "0 KB/s (no limit)". The time-out never gains it, so 0 shows
// as "0 s".
std::string limitValueText(const LimitField& limit, std::int32_t value) {
  if (limit.field == &Account::ratio) {
    return value > 0 ? std::to_string(value) + ":1" : "off";
  }
  std::string text = std::to_string(value) + limit.unit;
  if (limit.field != &Account::timeoutSeconds && value <= 0) {
    text += " (no limit)";
  }
  return text;
}

// Limits are written as raw numbers under their option names, so a ratio of 0 appears as 0, not
// "off". Only whether a password exists is written, never its text.
std::string userJson(const Account& account) {
  JsonWriter json;
  json.beginObject()
      .member("name", account.name)
      .member("passwordSet", !account.password.empty())
      .member("bytesDownloaded", account.bytesDownloaded())
      .member("bytesUploaded", account.bytesUploaded());
  for (const LimitField& limit : kLimits) {
    json.member(limit.option, account.*limit.field);
  }
  json.member("allowedAddresses", account.allowedAddresses)
      .member("deniedAddresses", account.deniedAddresses);
  json.key("folders").beginArray();
  for (const AccountDirectory& directory : account.directories) {
    json.beginObject()
        .member("path", directory.path)
        .member("rights", rightsText(directory.permissions))
        .member("quotaBytes", directory.quotaBytes)
        .member("quotaFiles", directory.quotaFiles)
        .endObject();
  }
  return json.endArray().endObject().text();
}

int showUser(CliSession& session, const CommandArgs& args) {
  if (!openAccounts(session, false)) {
    return kExitFailed;
  }
  const Account* account = session.findAccount(args.operands[0]);
  if (account == nullptr) {
    return kExitFailed;
  }
  if (args.has("json")) {
    session.out() << userJson(*account);
    return kExitOk;
  }
  std::ostream& out = session.out();
  out << "User:               " << account->name << "\n"
      << "Password:           " << (account->password.empty() ? "none (no password needed)" : "set")
      << "\n"
      << "Downloaded:         " << sizeText(account->bytesDownloaded()) << "\n"
      << "Uploaded:           " << sizeText(account->bytesUploaded()) << "\n";
  // The longest label, "Max logins per IP:", is 18 bytes and gets 2 spaces.
  for (const LimitField& limit : kLimits) {
    const std::string label = std::string(limit.label) + ":";
    out << label << std::string(20 - label.size(), ' ')
        << limitValueText(limit, account->*limit.field) << "\n";
  }
  out << "Allowed addresses:  "
      << (account->allowedAddresses.empty() ? "any" : account->allowedAddresses) << "\n"
      << "Denied addresses:   "
      << (account->deniedAddresses.empty() ? "none" : account->deniedAddresses) << "\n";
  out << "Folders:" << (account->directories.empty() ? " none" : "") << "\n";
  for (const AccountDirectory& directory : account->directories) {
    out << "  " << directory.path << "  " << rightsText(directory.permissions);
    // A quota line appears only when either quota is non-zero.
    if (directory.quotaBytes != 0 || directory.quotaFiles != 0) {
      out << "  quota " << directory.quotaBytes << " bytes, " << directory.quotaFiles
          << " files (0: no limit)";
    }
    out << "\n";
  }
  return kExitOk;
}

// The session is opened and the accounts are loaded before the name is checked. The name check and
// the add both run before anything is saved.
int addUser(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  // checkAccountName returns a problem text, or nothing when the name is acceptable.
  if (const std::optional<std::string> problem = checkAccountName(name)) {
    reportError(session, *problem + "; nothing was changed.");
    return kExitFailed;
  }
  const AccountEdit result = addAccountTo(session.accounts(), name);
  if (result != AccountEdit::kDone) {
    reportError(session, editRefusal(result, name) + "; nothing was changed.");
    return kExitFailed;
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Added user \"" << name << "\" (no password; give one with: vemo-admin user "
                << "password " << name << ").\n";
  return kExitOk;
}

int deleteUser(CliSession& session, const CommandArgs& args) {
  const std::string& name = args.operands[0];
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  const AccountEdit result = deleteAccountFrom(session.accounts(), name);
  if (result != AccountEdit::kDone) {
    reportError(session, editRefusal(result, name) + "; nothing was changed.");
    return kExitFailed;
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "Deleted user \"" << name << "\".\n";
  return kExitOk;
}

int setPassword(CliSession& session, const CommandArgs& args) {
  // The table accepts up to 99 operands so that stray words land here and are refused before
  // anything is opened.
  if (args.operands.size() > 1) {
    // Whatever else was typed may be the password itself: never echo it back.
    session.err() << "vemo-admin: a password is never taken from the command line, where "
                     "other users can read it; 'user password NAME' reads it from standard "
                     "input (or asks for it, unechoed, on a terminal).\n";
    return kExitUsage;
  }
  const std::string& name = args.operands[0];
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  Account* account = session.findAccount(name);
  if (account == nullptr) {
    return kExitFailed;
  }
  // With --clear, standard input is never read.
  if (args.has("clear")) {
    account->password.clear();
  } else {
    std::string error;
    // Prompts go to the error stream, so standard output carries only the result line.
    std::optional<std::string> password =
        readNewPassword(session.in(), session.inIsTerminal(), session.err(), error);
    if (!password) {
      reportError(session, error + "; nothing was changed.");
      return kExitFailed;
    }
    account->password = std::move(*password);
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << (args.has("clear") ? "User \"" + name + "\" needs no password now.\n"
                                      : "Password of user \"" + name + "\" set.\n");
  return kExitOk;
}

int setLimits(CliSession& session, const CommandArgs& args) {
  // Every value is checked before anything is opened, so a typo changes nothing.
  std::vector<std::pair<const LimitField*, std::int32_t>> changes;
  for (const LimitField& limit : kLimits) {
    if (!args.has(limit.option)) {
      continue;
    }
    const std::string& text = args.option(limit.option);
    std::optional<std::int32_t> value = parseCount(text);
    // "off" becomes 0 only for the ratio. For the other limits the text must pass parseCount.
    if (limit.field == &Account::ratio && text == "off") {
      value = 0;
    }
    if (!value) {
      session.err() << "vemo-admin: --" << limit.option << " takes a whole number from 0 to "
                    << "2147483647" << (limit.field == &Account::ratio ? " (or off)" : "") << "\n";
      return kExitUsage;
    }
    changes.emplace_back(&limit, *value);
  }
  // Address lists are checked before opening too, and every problem is a usage error.
  for (const char* option : {"allow", "deny"}) {
    if (args.has(option)) {
      if (const std::string problem = addressRulesProblem(args.option(option)); !problem.empty()) {
        session.err() << "vemo-admin: --" << option
                      << " takes numeric addresses and CIDR blocks separated by commas, or \"\" "
                         "for none ("
                      << problem << ")\n";
        return kExitUsage;
      }
    }
  }
  // The call must change at least one thing, either a limit or an address list.
  if (changes.empty() && !args.has("allow") && !args.has("deny")) {
    session.err() << "vemo-admin: 'user set' needs at least one of --max-logins, "
                     "--max-logins-per-ip, --timeout, --max-upload, --max-download, --ratio, "
                     "--allow, --deny\n";
    return kExitUsage;
  }
  if (!openAccounts(session, true)) {
    return kExitFailed;
  }
  Account* account = session.findAccount(args.operands[0]);
  if (account == nullptr) {
    return kExitFailed;
  }
  // The validated values are applied in kLimits order, and only after the account has been found.
  for (const auto& [limit, value] : changes) {
    account->*(limit->field) = value;
  }
  // The lists are stored as given, so an empty string empties the list.
  if (args.has("allow")) {
    account->allowedAddresses = args.option("allow");
  }
  if (args.has("deny")) {
    account->deniedAddresses = args.option("deny");
  }
  if (!session.saveAccounts()) {
    return kExitFailed;
  }
  session.out() << "User \"" << account->name << "\" updated.\n";
  return kExitOk;
}

// `password` takes 1 to 99 operands so that setPassword can refuse extras with its own message.
// Every other command takes an exact count.
constexpr CliCommand kUserCommands[] = {
    {"user", "list", "[--json]", "List the user names, one per line.", 0, 0, "json", false,
     listUsers},
    {"user", "show", "NAME [--json]",
     "Show a user: whether a password is set (never the password), byte totals, limits, "
     "ratio and folders with their rights.",
     1, 1, "json", false, showUser},
    {"user", "add", "NAME",
     "Add a user with the defaults: no password, no folders, time-out 300 s, no limits.", 1, 1, "",
     true, addUser},
    {"user", "delete", "NAME", "Delete a user.", 1, 1, "", true, deleteUser},
    {"user", "password", "NAME [--clear]",
     "Set the password, read from the first line of standard input, or asked for twice "
     "with echo off when standard input is a terminal; never taken from the command line. "
     "--clear lets the user log in without a password.",
     1, 99, "clear", true, setPassword},
    {"user", "set",
     "NAME [--max-logins N] [--max-logins-per-ip N] [--timeout SECONDS] [--max-upload KBPS] "
     "[--max-download KBPS] [--ratio N|off] [--allow LIST] [--deny LIST]",
     "Set limits (0 = no limit), the idle time-out in seconds, the download:upload "
     "ratio N:1 (0 or off = no ratio), and the addresses logins may come from (--allow; "
     "\"\" = any) and may never come from (--deny): addresses and CIDR blocks, IPv4 and "
     "IPv6, separated by commas. A login from elsewhere is refused as a wrong password.",
     1, 1, "max-logins= max-logins-per-ip= timeout= max-upload= max-download= ratio= allow= deny=",
     true, setLimits},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const CliCommand> userCommands() {
  return kUserCommands;
}

}  // namespace vemo::admin
