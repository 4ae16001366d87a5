// CWD/XCWD, CDUP/XCUP, PWD/XPWD.
#include "ftp/path_commands.h"

#include <string_view>

#include "ftp/ftp_session.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

constexpr char kTextOk[] = "Ok.";
constexpr char kTextNoSuchDirectory[] = "No such directory.";

// Arguments CWD refuses outright: quoting, wildcards, drive and home forms, empty
// segments, redirection and list characters.
bool hasForbiddenText(const std::string& argument) {
  constexpr std::string_view kForbidden[] = {"\"", "\\", "*", "?", "//", "<",
                                             ">",  "|",  ";", ":", "~"};
  for (const std::string_view text : kForbidden) {
    if (argument.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// "/pub/docs/" -> "/pub/", "/pub/" -> "/"; the root stays.
void cutToParent(std::string& directory) {
  if (directory.size() <= 1) {
    return;
  }
  const std::string::size_type slash = directory.rfind('/', directory.size() - 2);
  if (slash != std::string::npos) {
    directory.erase(slash + 1);
  }
}

}  // namespace

std::string quotedPath(const std::string& virtualPath) {
  std::string text = "\"";
  for (const char c : virtualPath) {
    text += c == '\n' ? '\0' : c;
  }
  text += '"';
  return text;
}

FtpReply changeDirectory(SessionState& session, const std::string& argument) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  const std::string remembered = session.currentDirectory;
  std::string& directory = session.currentDirectory;
  if (argument == "..") {
    cutToParent(directory);
  } else if (argument.empty()) {
    directory = "/";
  } else {
    if (hasForbiddenText(argument)) {
      return FtpReply(kReplyFileUnavailable, kTextNoSuchDirectory);
    }
    if (argument[0] == '/') {
      directory.clear();
    } else if (directory.empty() || directory.back() != '/') {
      directory += '/';
    }
    for (const char c : argument) {
      directory += c == '\0' ? '\n' : c;
    }
  }
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  directory = resolvePath(session, directory);
  if (directory == "/" || pathKind(session.localPath) == PathKind::Folder) {
    return FtpReply(kReplyFileActionOk, kTextOk);
  }
  directory = remembered;
  return FtpReply(kReplyFileUnavailable, kTextNoSuchDirectory);
}

FtpReply changeToParent(SessionState& session) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyFileUnavailable, "Not logged in.");
  }
  cutToParent(session.currentDirectory);
  return FtpReply(kReplyFileActionOk, kTextOk);
}

FtpReply printDirectory(SessionState& session) {
  session.lastCommandMarker = kAfterNone;
  if (!session.loggedIn) {
    return FtpReply(kReplyNotLoggedIn, kTextLogInFirst);
  }
  return FtpReply(kReplyPathCreated, quotedPath(session.currentDirectory));
}

std::optional<FtpReply> handleCwd(FtpSession& session, const std::string& argument) {
  return changeDirectory(session, argument);
}

std::optional<FtpReply> handleCdup(FtpSession& session, const std::string&) {
  return changeToParent(session);
}

std::optional<FtpReply> handlePwd(FtpSession& session, const std::string&) {
  return printDirectory(session);
}

}  // namespace vemo
