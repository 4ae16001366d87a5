// vemo-admin: the command table, help, and running one command.
#include "cli_run.h"

#include <ostream>

#include "cli_args.h"
#include "cli_session.h"
#include "command_families.h"
#include "platform/version.h"

namespace vemo::admin {
namespace {

// The limit counts the indent too: printWrapped starts a new line before a word that would carry
// indent plus text past 80 columns.
constexpr std::size_t kHelpWidth = 80;

// Built anew on each call by appending the families in this fixed order. The help groups rows only
// while neighbouring rows share a family, so the order here is the order of the help's groups.
std::vector<CliCommand> commandTable() {
  std::vector<CliCommand> table;
  for (const std::span<const CliCommand> family :
       {userCommands(), folderCommands(), banCommands(), settingCommands(), statsCommands(),
        liveCommands(), checkCommands(), storeCommands(), webAdminCommands()}) {
    table.insert(table.end(), family.begin(), family.end());
  }
  return table;
}

// `text` wrapped to the help width, each line indented by `indent` blanks.
void printWrapped(std::ostream& out, const std::string& text, std::size_t indent) {
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string word = text.substr(start, end - start);
    // A word moves to a new line only when the line already holds text. For example, indent 6, a
    // 70-byte line and a 4-byte word give 6 + 70 + 1 + 4 = 81 > 80, so the line is printed first.
    // A word longer than the width still goes out alone on its own line.
    if (!line.empty() && indent + line.size() + 1 + word.size() > kHelpWidth) {
      out << std::string(indent, ' ') << line << "\n";
      line.clear();
    }
    // The first word of a line gets no leading blank; every later word is joined with one.
    line += line.empty() ? word : " " + word;
    // Skips the blank that ended the word. After the last word, end is text.size(), so start
    // passes the end and the loop stops.
    start = end + 1;
  }
  if (!line.empty()) {
    out << std::string(indent, ' ') << line << "\n";
  }
}

}  // namespace

void printHelp(std::ostream& out) {
  out << "Usage: vemo-admin COMMAND [ARGUMENTS]\n\n";
  printWrapped(out,
               "Manages a Vemo FTP Server without a display: users, folders and their rights, "
               "the IP blacklist, settings, statistics, and the running server's sessions. It "
               "works on the install folder the server uses (the registry value \"Path\", "
               "else Plugins/Vemo FTP Server beside this program). While the server runs, "
               "vemo-admin talks to it through its admin channel (the socket the setting "
               "AdminSocket names, VemoFTP.sock in the install folder, open to the server's "
               "own user only): what it shows is live, and a change takes effect at once and "
               "is saved by the server, which keeps the server's own state (Active, Stats) "
               "unless the change sets it. While the server does not run, vemo-admin reads "
               "and writes the same files the server does, holding VemoFTP.lock while it "
               "changes them. Every command works either way, except status, kick, "
               "ban-session, start, stop and log tail, which need the running server. "
               "--json makes a listing print one JSON document instead. The packaged "
               "service is managed with sudo vemo-admin (the command on the PATH, which "
               "runs this program on the service's install folder as the service's user); "
               "its program folder's own vemo-admin refuses to make an install folder of "
               "its own.",
               0);
  // No blank line under the heading: help2man makes it a subsection of the manual page.
  out << "\nCommands:\n";
  // The previous row's family, compared by contents rather than pointer. A blank line separates
  // one run of same-family rows from the next, and none is put before the first group.
  const char* family = nullptr;
  for (const CliCommand& command : commandTable()) {
    if (family == nullptr || std::string(family) != command.family) {
      if (family != nullptr) {
        out << "\n";
      }
      family = command.family;
    }
    std::string head = command.family;
    // An empty verb or synopsis is left out, so no doubled blank appears; a full head reads like
    // "folder add USER PATH ...".
    if (*command.verb != '\0') {
      head += std::string(" ") + command.verb;
    }
    if (*command.synopsis != '\0') {
      head += std::string(" ") + command.synopsis;
    }
    printWrapped(out, head, 2);
    printWrapped(out, command.summary, 6);
  }
  out << "\n";
  printWrapped(
      out,
      "Exit status: 0 done, 1 refused or failed (the reason is on standard error), "
      "2 the command line is wrong, 3 (status) the FTP server is not running. Use -- before an "
      "argument that starts with --.",
      0);
}

// Help is checked before anything else, and --version only as the first word. Everything else must
// parse against the table, or the command ends with the usage exit code. The session is built only
// after a successful parse and reads nothing when constructed, so a malformed command line never
// touches the install folder.
int runAdmin(const std::vector<std::string>& words, AdminEnvironment& environment) {
  if (asksForHelp(words)) {
    printHelp(*environment.out);
    return kExitOk;
  }
  if (!words.empty() && words[0] == "--version") {
    *environment.out << "vemo-admin (Vemo FTP Server " << kProductVersion << ")\n";
    return kExitOk;
  }
  const std::vector<CliCommand> table = commandTable();
  std::string error;
  const std::optional<ParsedCommand> parsed = parseArguments(table, words, error);
  if (!parsed) {
    *environment.err << "vemo-admin: " << error << "\n";
    return kExitUsage;
  }
  CliSession session(environment);
  // The handler's return value is the process's exit code as it stands.
  return parsed->command->run(session, parsed->args);
}

}  // namespace vemo::admin
