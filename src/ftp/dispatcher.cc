// The dispatcher: line cleaning, the table walk, the reply and its records.
#include "ftp/dispatcher.h"

#include <optional>
#include <utility>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/command_table.h"
#include "ftp/ftp_session.h"
#include "ftp/session_registry.h"
#include "logs/escaped_text.h"
#include "logs/server_log.h"

namespace vemo {
namespace {

// The Telnet bytes parseCommandLine looks for: IAC opens a sequence, and DO, DONT, WILL and WONT
// each take one option byte after it.
constexpr unsigned char kIac = 255;
constexpr unsigned char kDont = 254;
constexpr unsigned char kDo = 253;
constexpr unsigned char kWont = 252;
constexpr unsigned char kWill = 251;

constexpr char kPasswordWord[] = "PASS";

// ASCII letters only, so bytes above 127 never join a command word.
bool isAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Builds "<timestamp> - <peer> - <what>"; the 6 reserved bytes are the two " - " separators.
void postEvent(FtpSession& session, SessionState& state, StatusEventKind kind,
               const std::string& what) {
  std::string text = eventTimestamp();
  text.reserve(text.size() + state.peerAddress.size() + what.size() + 6);
  text += " - ";
  text += state.peerAddress;
  text += " - ";
  text += what;
  session.registry().postStatusEvent(kind, std::move(text));
}

}  // namespace

// Example: "NOOP\r\r\nX" gives "NOOP": both CRs before the LF and everything from the LF on go. A
// line without LF comes back unchanged.
std::string cutLineEnd(const std::string& line) {
  const std::size_t lf = line.find('\n');
  if (lf == std::string::npos) {
    return line;
  }
  std::size_t end = lf;
  while (end > 0 && line[end - 1] == '\r') {
    --end;
  }
  return line.substr(0, end);
}

CommandLine parseCommandLine(const std::string& line) {
  CommandLine command;
  // Reads 0 past the end, so an IAC in the last or second-last byte never indexes outside the
  // line.
  const auto byteAt = [&line](std::size_t i) {
    return i < line.size() ? static_cast<unsigned char>(line[i]) : static_cast<unsigned char>(0);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const unsigned char c = byteAt(i);
    if (c == kIac) {
      const unsigned char x = byteAt(i + 1);
      const unsigned char option = byteAt(i + 2);
      // DONT and WONT need no answer and are dropped. DO is refused with WONT and WILL with DONT,
      // same option. Example: FF FD 01 "NOOP" leaves cleaned "NOOP" and telnetRefusals FF FC 01.
      if (x == kDont || x == kWont) {
        i += 2;
      } else if (x == kDo || x == kWill) {
        command.telnetRefusals += static_cast<char>(kIac);
        command.telnetRefusals += static_cast<char>(x == kDo ? kWont : kDont);
        command.telnetRefusals += static_cast<char>(option);
        i += 2;
      } else {
        // Any other byte after IAC is kept (IAC IAC gives one 255 byte); a lone IAC at the line's
        // end is dropped.
        if (i + 1 < line.size()) {
          command.cleaned += static_cast<char>(x);
        }
        i += 1;
      }
    } else if (c == '\\') {
      command.cleaned += '/';
    } else {
      command.cleaned += static_cast<char>(c);
    }
  }
  const std::string& text = command.cleaned;
  std::size_t i = 0;
  // Leading non-letters are skipped. Example: " 1noop x" gives word "NOOP" and argument "x".
  while (i < text.size() && !isAsciiLetter(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  while (i < text.size() && isAsciiLetter(static_cast<unsigned char>(text[i]))) {
    const char c = text[i];
    command.word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    ++i;
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  command.argument = text.substr(i);
  return command;
}

std::string loggableCommand(const CommandLine& command) {
  if (command.word != kPasswordWord) {
    return command.cleaned;
  }
  // Keep whatever preceded the word, so the text still reads as the client sent it.
  const std::size_t wordEnd = command.cleaned.size() - command.argument.size();
  std::string text = command.cleaned.substr(0, wordEnd);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  return text + " ***";
}

std::optional<FtpReply> runCommand(FtpSession& session, SessionState& state, std::string_view word,
                                   const std::string& argument) {
  const CommandEntry* entry = findCommand(word);
  if (entry == nullptr) {
    // An unknown command also clears the marker the previous command left.
    state.lastCommandMarker = CommandMarker::kAfterNone;
    return FtpReply(kReplyUnknownCommand, "Command not understood.");
  }
  std::optional<FtpReply> reply;
  // Checked first, so with the setting on, a login step on a clear connection is refused before
  // its handler runs.
  if (entry->access == CommandAccess::kLoginStep && !state.controlSocket.isTls() &&
      session.services().settings.GetBool(kSettingTlsForLogin)) {
    reply = FtpReply(kReplyNotLoggedIn, kTextTlsBeforeLogin);
  } else if (entry->access == CommandAccess::kOpen || entry->access == CommandAccess::kLoginStep ||
             state.loggedIn) {
    reply = entry->handler(session, state, argument);
  } else if (entry->access == CommandAccess::kLoginOr550) {
    reply = FtpReply(kReplyFileUnavailable, "Not logged in.");
  } else {
    reply = FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  // Set even when the access rule refused the command.
  state.lastCommandMarker = entry->marker;
  return reply;
}

namespace {

// The command line for the text log: as received (unless it carries a password), with
// its own line end, but with every control byte inside it escaped, so that the line can
// neither hide what follows a NUL nor pass off a CR or LF as a line of the log.
std::string loggedLine(const std::string& line, const std::string& body, const CommandLine& command,
                       const std::string& shown) {
  std::string text;
  // A password line is logged only in its masked form, with CR LF standing in for its own line
  // end.
  if (command.word == kPasswordWord) {
    text = escapedText(shown);
    text += "\r\n";
  } else {
    text.reserve(line.size() + 8);
    appendEscapedText(text, body);
    const std::size_t lf = line.find('\n');
    if (lf != std::string::npos) {
      // body ends at or before the LF, so this copies the raw CRs and the LF; bytes after the LF
      // are escaped.
      text.append(line, body.size(), lf + 1 - body.size());  // the CRs before the LF, and the LF
      appendEscapedText(text, std::string_view(line).substr(lf + 1));
    }
  }
  text += '\n';
  return text;
}

}  // namespace

void dispatch(FtpSession& session, SessionState& state, const std::string& line) {
  const std::string body = cutLineEnd(line);
  const CommandLine command = parseCommandLine(body);
  const std::string shown = loggableCommand(command);
  // It reaches the log with the reply's access line.
  session.holdForLog(loggedLine(line, body, command, shown));
  // A line that was only a line end is logged and gets no reply.
  if (body.empty()) {
    session.writeHeldLog();
    return;
  }
  if (!command.telnetRefusals.empty()) {
    // The Telnet answers go out before the command's reply.
    session.sendRaw(command.telnetRefusals);
  }

  const std::optional<FtpReply> reply = runCommand(session, state, command.word, command.argument);
  // After the handler, which may have changed the login.
  session.publishIdentity();

  postEvent(session, state, StatusEventKind::kCommand, shown);
  if (reply) {
    session.sendReply(*reply, shown);
    // 4xx and 5xx replies count as errors.
    postEvent(session, state,
              reply->code > 399 ? StatusEventKind::kReplyError : StatusEventKind::kReply,
              replySummary(*reply));
  }
  // The handshake starts only after the handler's reply has gone out in clear; if it fails, the
  // session ends.
  if (state.startTlsAfterReply) {
    state.startTlsAfterReply = false;
    if (!session.secureControlConnection()) {
      state.sessionActive = false;
    }
  }
  session.writeHeldLog();  // a command whose reply is still to come (or none at all)
}

}  // namespace vemo
