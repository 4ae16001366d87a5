// The command table.
#include "ftp/command_table.h"

#include <array>

#include "ftp/data_commands.h"
#include "ftp/extended_data_commands.h"
#include "ftp/fact_commands.h"
#include "ftp/feature_commands.h"
#include "ftp/file_commands.h"
#include "ftp/login_commands.h"
#include "ftp/path_commands.h"
#include "ftp/session_state.h"
#include "ftp/simple_commands.h"
#include "ftp/tls_commands.h"

namespace vemo {
namespace {

constexpr CommandAccess kLogin = CommandAccess::kLogin;
constexpr CommandAccess kOpen = CommandAccess::kOpen;
constexpr CommandAccess kLoginStep = CommandAccess::kLoginStep;
constexpr CommandAccess kLoginOr550 = CommandAccess::kLoginOr550;
constexpr CommandMarker kNone = CommandMarker::kAfterNone;

// Compared in this order; the first equal word wins. SITE stays open: only its CHMOD
// form needs a login, and says so itself.
constexpr std::array<CommandEntry, 50> kCommands{{
    {"USER", &handleUser, kLoginStep, CommandMarker::kAfterUser},
    {"PASS", &handlePass, kLoginStep, CommandMarker::kAfterPass},
    {"ACCT", &handleAcct, kOpen, kNone},
    {"PORT", &handlePort, kLogin, kNone},
    {"PASV", &handlePasv, kLogin, kNone},
    {"LIST", &handleList, kLogin, kNone},
    {"REST", &handleRest, kLogin, CommandMarker::kAfterRest},
    {"RETR", &handleRetr, kLogin, kNone},
    {"SIZE", &handleSize, kLogin, kNone},
    {"STOR", &handleStor, kLogin, kNone},
    {"APPE", &handleAppe, kLogin, kNone},
    {"CDUP", &handleCdup, kLoginOr550, kNone},
    {"XCUP", &handleCdup, kLoginOr550, kNone},
    {"CWD", &handleCwd, kLogin, kNone},
    {"XCWD", &handleCwd, kLogin, kNone},
    {"PWD", &handlePwd, kLogin, kNone},
    {"XPWD", &handlePwd, kLogin, kNone},
    {"ABOR", &handleAbor, kOpen, kNone},
    {"QUIT", &handleQuit, kOpen, kNone},
    {"SYST", &handleSyst, kOpen, kNone},
    {"TYPE", &handleType, kLogin, kNone},
    {"STRU", &handleStru, kOpen, kNone},
    {"MODE", &handleMode, kOpen, kNone},
    {"NOOP", &handleNoop, kOpen, kNone},
    {"STAT", &handleStat, kOpen, kNone},
    {"HELP", &handleHelp, kOpen, kNone},
    {"SITE", &handleSite, kOpen, kNone},
    {"ALLO", &handleAllo, kOpen, kNone},
    {"NLST", &handleNlst, kLogin, kNone},
    {"DELE", &handleDele, kLogin, kNone},
    {"MKD", &handleMkd, kLogin, kNone},
    {"RMD", &handleRmd, kLogin, kNone},
    {"RNFR", &handleRnfr, kLogin, CommandMarker::kAfterRnfr},
    {"RNTO", &handleRnto, kLogin, kNone},
    // Beyond RFC 959: what clients of today send. FEAT, OPTS and CLNT come before a login
    // (a client asks what it may use before it logs in).
    {"FEAT", &handleFeat, kOpen, kNone},
    {"OPTS", &handleOpts, kOpen, kNone},
    {"CLNT", &handleClnt, kOpen, kNone},
    {"EPSV", &handleEpsv, kLogin, kNone},
    {"EPRT", &handleEprt, kLogin, kNone},
    {"MLSD", &handleMlsd, kLogin, kNone},
    {"MLST", &handleMlst, kLogin, kNone},
    {"MDTM", &handleMdtm, kLogin, kNone},
    {"MFMT", &handleMfmt, kLogin, kNone},
    {"STOU", &handleStou, kLogin, kNone},
    {"XMKD", &handleMkd, kLogin, kNone},
    {"XRMD", &handleRmd, kLogin, kNone},
    {"AUTH", &handleAuth, kOpen, kNone},
    {"PBSZ", &handlePbsz, kOpen, kNone},
    {"PROT", &handleProt, kOpen, kNone},
    {"CCC", &handleCcc, kOpen, kNone},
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
