// CWD/XCWD, CDUP/XCUP, PWD/XPWD.
#include "ftp/path_commands.h"

#include <string_view>

#include "ftp/ftp_session.h"
#include "ftp/reply_texts.h"
#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

// Arguments CWD refuses outright: quoting, wildcards, drive and home forms, empty
// segments, redirection and list characters.
bool hasForbiddenText(const std::string& argument) {
  // These are matched as substrings, so "//" catches an empty segment anywhere and ":" catches a
  // drive form.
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
  // Searching from size - 2 skips the trailing slash. For "/pub/docs/" it finds the slash at 4 and
  // keeps "/pub/".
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

std::optional<FtpReply> handleCwd(FtpSession& session, SessionState& state,
                                  const std::string& argument) {
  // Kept so that a refused CWD leaves the working directory as it was.
  const std::string remembered = state.currentDirectory;
  std::string& directory = state.currentDirectory;
  if (argument == "..") {
    cutToParent(directory);
  } else if (argument.empty()) {
    directory = "/";
  } else {
    if (hasForbiddenText(argument)) {
      return FtpReply(kReplyFileUnavailable, kTextNoSuchDirectory);
    }
    // An absolute argument replaces the directory; a relative one is appended after a separating
    // slash.
    if (argument[0] == '/') {
      directory.clear();
    } else if (directory.empty() || directory.back() != '/') {
      directory += '/';
    }
    for (const char c : argument) {
      // A NUL from the wire is stored as LF, the reverse of what quotedPath sends.
      directory += c == '\0' ? '\n' : c;
    }
  }
  // Folders keep a trailing slash, which cutToParent's search depends on.
  if (directory.empty() || directory.back() != '/') {
    directory += '/';
  }
  const SessionPath resolved = resolveVirtualPath(session, state, directory);
  // The directory takes the resolver's virtual path, not the argument as typed.
  directory = resolved.virtualPath;
  // The root is accepted without a file-system check, since the virtual root has no local folder.
  if (directory == "/" || pathKind(resolved.localPath) == PathKind::Folder) {
    return FtpReply(kReplyFileActionOk, kTextOk);
  }
  directory = remembered;
  return FtpReply(kReplyFileUnavailable, kTextNoSuchDirectory);
}

std::optional<FtpReply> handleCdup(FtpSession& /*session*/, SessionState& state,
                                   const std::string&) {
  // CDUP never fails: at the root it leaves "/" as it is.
  cutToParent(state.currentDirectory);
  return FtpReply(kReplyFileActionOk, kTextOk);
}

std::optional<FtpReply> handlePwd(FtpSession& /*session*/, SessionState& state,
                                  const std::string&) {
  return FtpReply(kReplyPathCreated, quotedPath(state.currentDirectory));
}

}  // namespace vemo
