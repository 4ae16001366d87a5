// The pieces every vemo-admin command shares: exit codes, what the tool runs against
// (install folder, standard streams), the parsed arguments of one command and the
// entry of the command table.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace vemo::admin {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // refused, or a file could not be read or written
inline constexpr int kExitUsage = 2;   // the command line itself is wrong
// status only: the FTP server does not serve (no running module, or its server stopped),
// as init scripts expect of a status command.
inline constexpr int kExitNotRunning = 3;

// What a command runs against. The install folder is looked up only when a command
// needs it (looking it up may store the registry value, which --help must not do).
struct AdminEnvironment {
  std::function<std::string()> findInstallFolder;
  std::istream* in = nullptr;
  bool inIsTerminal = false;  // passwords are then asked for with echo off
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // How long a change waits for the install-folder lock that another vemo-admin (or a
  // server that is just starting) holds.
  int lockWaitMs = 3000;
};

// One command's operands and options (names without the leading "--"; flags map to "").
struct CommandArgs {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  const std::string& option(const std::string& name) const { return options.at(name); }
};

class CliSession;
using CommandHandler = int (*)(CliSession& session, const CommandArgs& args);

// One row of the command table.
struct CliCommand {
  const char* family;    // first word: user, folder, ban, setting, stats, status, ...
  const char* verb;      // second word; "" when the family is the whole command
  const char* synopsis;  // operands and options as --help shows them
  const char* summary;   // what the command does, for --help
  std::size_t minOperands;
  std::size_t maxOperands;
  // Options the command takes, blank-separated: "name=" takes a value, "name" is a flag.
  // A one-letter name is written -x on the command line.
  const char* options;
  bool changes;  // needs the install-folder lock and writes files
  CommandHandler run;
};

}  // namespace vemo::admin
