// The command table: each FTP command word with its handler and whether the command
// needs a login. The dispatcher walks it; it never branches on words itself.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;

// A handler gets the session and the argument (the rest of the line after the word and
// its blanks) and returns the reply to send, if any. Each sets lastCommandMarker.
using CommandHandler = std::optional<FtpReply> (*)(FtpSession& session,
                                                   const std::string& argument);

struct CommandEntry {
  std::string_view word;  // upper case
  CommandHandler handler;
  // When set, a session that is not logged in gets 530 and the handler is not called.
  // Commands that answer such a session differently check for themselves.
  bool loginRequired;
};

// All 34 words, in the order they are compared.
std::span<const CommandEntry> commandTable();
// The first entry whose word equals `word` exactly, or null.
const CommandEntry* findCommand(std::string_view word);

}  // namespace vemo
