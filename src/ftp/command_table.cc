// The command table.
#include "ftp/command_table.h"

#include <array>

#include "ftp/data_commands.h"
#include "ftp/file_commands.h"
#include "ftp/login_commands.h"
#include "ftp/path_commands.h"
#include "ftp/simple_commands.h"

namespace vemo {
namespace {

constexpr bool kLogin = true;
constexpr bool kOpen = false;

// Compared in this order; the first equal word wins. Commands marked kOpen that still
// need a login answer such a session themselves (CDUP's own reply, REST's marker,
// SITE CHMOD).
constexpr std::array<CommandEntry, 34> kCommands{{
    {"USER", &handleUser, kOpen},  {"PASS", &handlePass, kOpen},  {"ACCT", &handleAcct, kOpen},
    {"PORT", &handlePort, kLogin}, {"PASV", &handlePasv, kLogin}, {"LIST", &handleList, kLogin},
    {"REST", &handleRest, kOpen},  {"RETR", &handleRetr, kLogin}, {"SIZE", &handleSize, kLogin},
    {"STOR", &handleStor, kLogin}, {"APPE", &handleAppe, kLogin}, {"CDUP", &handleCdup, kOpen},
    {"XCUP", &handleCdup, kOpen},  {"CWD", &handleCwd, kLogin},   {"XCWD", &handleCwd, kLogin},
    {"PWD", &handlePwd, kLogin},   {"XPWD", &handlePwd, kLogin},  {"ABOR", &handleAbor, kOpen},
    {"QUIT", &handleQuit, kOpen},  {"SYST", &handleSyst, kOpen},  {"TYPE", &handleType, kLogin},
    {"STRU", &handleStru, kOpen},  {"MODE", &handleMode, kOpen},  {"NOOP", &handleNoop, kOpen},
    {"STAT", &handleStat, kOpen},  {"HELP", &handleHelp, kOpen},  {"SITE", &handleSite, kOpen},
    {"ALLO", &handleAllo, kOpen},  {"NLST", &handleNlst, kLogin}, {"DELE", &handleDele, kLogin},
    {"MKD", &handleMkd, kLogin},   {"RMD", &handleRmd, kLogin},   {"RNFR", &handleRnfr, kLogin},
    {"RNTO", &handleRnto, kLogin},
}};

}  // namespace

std::span<const CommandEntry> commandTable() {
  return kCommands;
}

const CommandEntry* findCommand(std::string_view word) {
  if (word.empty()) {
    return nullptr;
  }
  for (const CommandEntry& entry : kCommands) {
    // Length and first letter first: most entries go by without a full comparison.
    if (entry.word.size() == word.size() && entry.word.front() == word.front() &&
        entry.word == word) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace vemo
