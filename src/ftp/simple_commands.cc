// The simple commands.
#include "ftp/simple_commands.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "ftp/command_table.h"
#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"

namespace vemo {
namespace {

constexpr std::size_t kHelpWordsPerLine = 8;

}  // namespace

std::optional<FtpReply> handleAcct(FtpSession&, SessionState&, const std::string&) {
  return FtpReply(kReplySuperfluous, "Command not implemented, superfluous at this site.");
}

std::optional<FtpReply> handleAbor(FtpSession& session, SessionState& /*state*/,
                                   const std::string&) {
  // Stops a running transfer (whose own final reply goes out first) and closes the
  // data sockets.
  session.dataConnection().reset();
  return FtpReply(kReplyTransferOk, kTextOk);
}

std::optional<FtpReply> handleQuit(FtpSession& session, SessionState& state, const std::string&) {
  state.sessionActive = false;  // the loop ends once this reply is out
  FtpReply reply(kReplyGoodbye);
  const std::string bye = session.services().settings.GetString(kSettingGoodbye);
  if (bye.empty()) {
    reply.addLine("Bye.");
  } else {
    reply.lines = settingTextLines(bye);
  }
  return reply;
}

std::optional<FtpReply> handleSyst(FtpSession&, SessionState&, const std::string&) {
  return FtpReply(kReplySystemType, "UNIX Type: L8");
}

std::optional<FtpReply> handleType(FtpSession& /*session*/, SessionState& state,
                                   const std::string& argument) {
  const char first = argument.empty() ? '\0' : argument.front();
  switch (first) {
    case 'A':
    case 'a':
      state.binaryType = false;
      return FtpReply(kReplyOk, "Type set to ASCII.");
    case 'I':
    case 'i':
    case 'L':
    case 'l':
      state.binaryType = true;
      return FtpReply(kReplyOk, "Type set to binary.");
    default:
      return FtpReply(kReplyOk, "Type not changed.");
  }
}

std::optional<FtpReply> handleStru(FtpSession&, SessionState&, const std::string& argument) {
  if (argument == "F" || argument == "f") {
    return FtpReply(kReplyOk, kTextOk);
  }
  return FtpReply(kReplyNotSupported, kTextObsoleteCommand);
}

std::optional<FtpReply> handleMode(FtpSession&, SessionState&, const std::string& argument) {
  if (argument == "S" || argument == "s") {
    return FtpReply(kReplyOk, kTextOk);
  }
  return FtpReply(kReplyNotSupported, kTextObsoleteCommand);
}

std::optional<FtpReply> handleNoop(FtpSession&, SessionState&, const std::string&) {
  return FtpReply(kReplyOk, kTextOk);
}

std::optional<FtpReply> handleStat(FtpSession&, SessionState&, const std::string&) {
  return FtpReply(kReplySuperfluous, kTextOk);
}

std::optional<FtpReply> handleHelp(FtpSession&, SessionState&, const std::string& argument) {
  if (argument == "SITE") {
    return FtpReply(kReplyHelp, "No site commands available.");
  }
  // Every word of the command table, sorted, a few to a line: the table is the one list,
  // so a word added there is named here as well.
  std::vector<std::string_view> words;
  for (const CommandEntry& entry : commandTable()) {
    words.push_back(entry.word);
  }
  std::sort(words.begin(), words.end());
  FtpReply reply(kReplyHelp, "The following commands are recognized.");
  reply.bareInnerLines = true;
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    line += ' ';
    line += words[i];
    if ((i + 1) % kHelpWordsPerLine == 0 || i + 1 == words.size()) {
      reply.addLine(std::move(line));
      line.clear();
    }
  }
  reply.addLine("Please refer to FTP documentation.");
  return reply;
}

std::optional<FtpReply> handleSite(FtpSession& /*session*/, SessionState& state,
                                   const std::string& argument) {
  const std::string verb = argument.substr(0, 5);
  if (verb == "chmod" || verb == "CHMOD") {
    if (!state.loggedIn) {
      return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
    }
    return FtpReply(kReplyUnknownCommand, "Command not implemented.");
  }
  return FtpReply(kReplyBadArgument, "Unknown parameter.");
}

std::optional<FtpReply> handleAllo(FtpSession&, SessionState& state, const std::string& argument) {
  // "ALLO size" or "ALLO size R record": the size is what the next upload will send, which a
  // folder's quota weighs before the upload begins. Storage needs no reserving otherwise.
  std::uint64_t size = 0;
  const char* end = argument.data() + argument.size();
  const auto [at, failure] = std::from_chars(argument.data(), end, size);
  const bool announced =
      failure == std::errc() && at != argument.data() && (at == end || *at == ' ');
  state.allocateBytes = announced ? std::optional<std::uint64_t>(size) : std::nullopt;
  return FtpReply(kReplySuperfluous, kTextOk);
}

}  // namespace vemo
