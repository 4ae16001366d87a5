// The virtual tree of an account: normalisation, mapping to local paths, permissions.
#include "ftp/virtual_fs.h"

#include <memory>
#include <utility>

#include "accounts/account_list.h"
#include "ftp/ftp_session.h"
#include "ftp/upload_temporary.h"

namespace vemo {
namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True when a segment of `path` after position `from` is an upload's hidden temporary.
bool namesUploadTemporary(const std::string& path, std::string::size_type from) {
  // Tests every segment between slashes, including empty ones from "//", which never match; after
  // the last segment from passes the end and the loop stops.
  while (from < path.size()) {
    const std::string::size_type slash = path.find('/', from);
    const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
    if (isUploadTemporaryName(std::string_view(path).substr(from, end - from))) {
      return true;
    }
    from = end + 1;
  }
  return false;
}

}  // namespace

std::string folderDisplayName(const std::string& folderPath) {
  const std::string::size_type slash = folderPath.rfind('/');
  return slash == std::string::npos ? folderPath : folderPath.substr(slash + 1);
}

// Two passes: an exact match of a folder's last component wins over a plain suffix match, and
// within a pass the first folder in list order wins. For "docs" with folders "/srv/mydocs" and
// "/data/docs", the first pass picks "/data/docs"; without it, the second pass would take
// "/srv/mydocs". A folder path no longer than the segment never matches.
std::string findDirectoryPath(const std::vector<AccountDirectory>& directories,
                              const std::string& segment) {
  if (segment.empty()) {
    return {};
  }
  for (const AccountDirectory& directory : directories) {
    if (directory.path.size() > segment.size() && folderDisplayName(directory.path) == segment) {
      return directory.path;
    }
  }
  for (const AccountDirectory& directory : directories) {
    if (directory.path.size() > segment.size() && endsWith(directory.path, segment)) {
      return directory.path;
    }
  }
  return {};
}

// A ".." at the top is dropped, so the result never climbs above the root. Example:
// "a/./b/../c/.." keeps a, b, pops b, keeps c, pops c, and gives "/a/". Empty segments are kept,
// so "/a//b" stays as it is.
std::string normalizeVirtualPath(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  std::vector<std::string> kept;
  bool endsInDotSegment = false;
  std::string::size_type start = path[0] == '/' ? 1 : 0;
  for (;;) {
    const std::string::size_type slash = path.find('/', start);
    const std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    if (segment == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    if (last) {
      endsInDotSegment = segment == "." || segment == "..";
      break;
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& segment : kept) {
    out += '/';
    out += segment;
  }
  // out is empty only when every segment was dropped, which gives the root "/"; a trailing "." or
  // ".." leaves a trailing slash.
  if (out.empty() || endsInDotSegment) {
    out += '/';
  }
  return out;
}

ResolvedPath resolvePath(const std::vector<AccountDirectory>& directories,
                         const std::string& path) {
  ResolvedPath resolved{normalizeVirtualPath(path), {}};
  const std::string& p = resolved.virtualPath;
  // The virtual root lists the account folders and has no local path of its own.
  if (p.size() <= 1) {
    return resolved;  // the root, or nothing: no local folder
  }
  const std::string::size_type end = p.find('/', 1);
  const std::string name = p.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  const std::string base = findDirectoryPath(directories, name);
  if (base.empty()) {
    return resolved;  // names no folder of the account
  }
  // Only segments below the account folder's name are checked; the first segment was just matched
  // against the account's folders.
  if (end != std::string::npos && namesUploadTemporary(p, end + 1)) {
    return resolved;  // an upload's temporary (or below one): no command reaches it
  }
  resolved.localPath = base;
  if (end != std::string::npos) {
    // Example: base "/data/docs" and p "/docs/a/b" give end 5 and the local path "/data/docs/a/b".
    resolved.localPath.append(p, base.back() == '/' ? end + 1 : end, std::string::npos);
  }
  return resolved;
}

ResolvedPath buildPath(const std::vector<AccountDirectory>& directories,
                       const std::string& currentDirectory, const std::string& argument) {
  // An empty argument yields an empty virtual and local path.
  if (argument.empty()) {
    return {};
  }
  std::string p;
  if (argument[0] != '/') {
    p = currentDirectory;
    // A relative argument is joined to the current directory with exactly one slash.
    if (p.empty() || p.back() != '/') {
      p += '/';
    }
  }
  for (const char c : argument) {
    // Every NUL byte of the argument becomes LF, so none reaches the resolved path.
    p += c == '\0' ? '\n' : c;
  }
  return resolvePath(directories, p);
}

namespace {

std::vector<AccountDirectory> foldersOf(FtpSession& session, SessionState& state) {
  // With no user name or an unknown account there are no folders, so every path resolves without a
  // local path.
  if (state.userName.empty()) {
    return {};
  }
  const std::shared_ptr<Account> account = session.services().accounts.findAccount(state.userName);
  return account ? account->directories : std::vector<AccountDirectory>();
}

SessionPath withPermissions(FtpSession& session, SessionState& state,
                            const std::vector<AccountDirectory>& folders, ResolvedPath resolved) {
  SessionPath path{std::move(resolved.virtualPath), std::move(resolved.localPath), 0, false};
  if (!state.userName.empty() && !path.localPath.empty()) {
    path.permissions = session.services().accounts.permissionsFor(state.userName, path.localPath);
  }
  for (const AccountDirectory& folder : folders) {
    // Compared with repeated and trailing slashes collapsed, so "/data//docs/" counts as the
    // folder "/data/docs".
    if (!path.localPath.empty() && isSameLocalPath(path.localPath, folder.path)) {
      path.accountFolder = true;
      break;
    }
  }
  return path;
}

// The path without repeated "/" and without a trailing one ("/" itself stays).
std::string collapsedPath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    // A slash is kept only when the character kept before it is not one too.
    if (c != '/' || out.empty() || out.back() != '/') {
      out += c;
    }
  }
  // A lone "/" has size 1 and stays, so "//" collapses to "/".
  if (out.size() > 1 && out.back() == '/') {
    out.pop_back();
  }
  return out;
}

}  // namespace

bool isSameLocalPath(const std::string& a, const std::string& b) {
  return collapsedPath(a) == collapsedPath(b);
}

SessionPath resolveVirtualPath(FtpSession& session, SessionState& state, const std::string& path) {
  // The account's folders are looked up afresh on each call, so a changed account takes effect
  // with the next command.
  const std::vector<AccountDirectory> folders = foldersOf(session, state);
  return withPermissions(session, state, folders, resolvePath(folders, path));
}

SessionPath resolveArgument(FtpSession& session, SessionState& state, const std::string& argument) {
  const std::vector<AccountDirectory> folders = foldersOf(session, state);
  return withPermissions(session, state, folders,
                         buildPath(folders, state.currentDirectory, argument));
}

}  // namespace vemo
