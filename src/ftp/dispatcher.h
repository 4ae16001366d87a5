// The dispatcher: turns one received command line into a handler call, sends the reply,
// and records the exchange in the text log and the status events.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ftp/ftp_reply.h"

namespace vemo {

class FtpSession;
struct SessionState;

// A command line split for the table.
struct CommandLine {
  std::string cleaned;         // Telnet sequences removed, "\" turned into "/"
  std::string telnetRefusals;  // IAC WONT/DONT answers owed to the client, in order
  std::string word;            // first run of ASCII letters, upper case
  std::string argument;        // after the word and its blanks/tabs, unchanged
};

// The line without its end: everything from the first LF on, and the CRs right before
// that LF, removed. A line that begins with LF becomes empty.
std::string cutLineEnd(const std::string& line);
// Cleans a line that has lost its end and splits it into word and argument.
CommandLine parseCommandLine(const std::string& line);
// The text the logs and events show for a command: a password never appears.
std::string loggableCommand(const CommandLine& command);

// Runs one command through the table: its access rule, its handler, and the marker it
// leaves. Sending, logging and status events are dispatch()'s part.
std::optional<FtpReply> runCommand(FtpSession& session, SessionState& state, std::string_view word,
                                   const std::string& argument);

// Serves one line as the command loop read it (LF included).
void dispatch(FtpSession& session, SessionState& state, const std::string& line);

}  // namespace vemo
