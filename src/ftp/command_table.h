// The command table: each FTP command word with its handler and its policy: who may
// use it before logging in, and what it leaves as the previous-command marker. The
// dispatcher walks the table and enforces the policy; no handler repeats it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"
#include "ftp/session_state.h"

namespace vemo {

class FtpSession;

// A handler gets the session (its channels, the server's services), the session's state
// (which the session's thread hands over: no other thread may touch it) and the argument
// (the rest of the line after the word and its blanks), and returns the reply to send, if
// any. While it runs, the state's lastCommandMarker still tells what the previous command
// was.
using CommandHandler = std::optional<FtpReply> (*)(FtpSession& session, SessionState& state,
                                                   const std::string& argument);

// Who may use a command.
enum class CommandAccess : std::uint8_t {
  kOpen,        // anyone, logged in or not
  kLoginStep,   // anyone, but only over TLS when the settings require TLS for logins:
                // 530 otherwise, so that no password crosses the network in clear
  kLogin,       // before login: 530 "Log in with USER and PASS first."
  kLoginOr550,  // before login: 550 "Not logged in." (CDUP's own refusal)
};

struct CommandEntry {
  std::string_view word;  // upper case
  CommandHandler handler;
  CommandAccess access;
  // The marker the command leaves, whatever its outcome.
  CommandMarker marker;
};

// All words, in the order they are compared.
std::span<const CommandEntry> commandTable();
// The first entry whose word equals `word` exactly, or null.
const CommandEntry* findCommand(std::string_view word);

}  // namespace vemo
