// Virtual path resolution for a small account: the argument of a path command and the
// session's current folder turn into a virtual path and the local path behind it, and
// the account list looks up the rights there. Whatever the text, a local path stays
// inside one of the account's folders.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "accounts/account_list.h"
#include "config/settings_store.h"
#include "ftp/virtual_fs.h"
#include "fuzz_check.h"
#include "logs/server_log.h"

namespace {

constexpr char kUser[] = "anna";

// Two folders share a last component, one name is the tail of another, one folder lies
// inside another with other rights, one has no subfolder rights.
const std::vector<vemo::AccountDirectory>& folders() {
  static const std::vector<vemo::AccountDirectory> list = {
      {"/srv/ftp/pub", vemo::kFileRead | vemo::kDirList | vemo::kDirSubdirs},
      {"/backup/pub", vemo::kFileRead},
      {"/srv/ftp/pub/incoming", vemo::kFileWrite | vemo::kDirCreate | vemo::kDirSubdirs},
      {"/home/anna", 0xFF},
      {"/mnt/public", vemo::kDirList},
  };
  return list;
}

vemo::AccountList& accountList() {
  static vemo::SettingsStore settings;
  static vemo::ServerLog log(settings);
  static vemo::AccountList list(settings);
  static const bool filled = [] {
    vemo::Account account(kUser);
    account.directories = folders();
    list.replaceAccounts({account});
    return true;
  }();
  static_cast<void>(filled);
  return list;
}

std::vector<std::string> segmentsOf(const std::string& path, std::size_t from) {
  std::vector<std::string> segments;
  std::size_t start = from;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) {
      return segments;
    }
    start = slash + 1;
  }
}

bool hasDotSegment(const std::string& path, std::size_t from) {
  for (const std::string& segment : segmentsOf(path, from)) {
    if (segment == "." || segment == "..") {
      return true;
    }
  }
  return false;
}

// The folder whose path begins `localPath` at a whole component, or null.
const vemo::AccountDirectory* coveringFolder(const std::string& localPath) {
  const vemo::AccountDirectory* best = nullptr;
  for (const vemo::AccountDirectory& folder : folders()) {
    const std::string& path = folder.path;
    if (localPath.compare(0, path.size(), path) == 0 &&
        (localPath.size() == path.size() || localPath[path.size()] == '/') &&
        (best == nullptr || path.size() > best->path.size())) {
      best = &folder;
    }
  }
  return best;
}

void checkResolved(const vemo::ResolvedPath& resolved) {
  const std::string& virtualPath = resolved.virtualPath;
  if (virtualPath.empty()) {
    FUZZ_CHECK(resolved.localPath.empty());
    return;
  }
  FUZZ_CHECK(virtualPath[0] == '/');
  FUZZ_CHECK(virtualPath.find('\0') == std::string::npos);
  FUZZ_CHECK(!hasDotSegment(virtualPath, 1));
  FUZZ_CHECK(vemo::normalizeVirtualPath(virtualPath) == virtualPath);
  // Resolving again changes nothing.
  const vemo::ResolvedPath again = vemo::resolvePath(folders(), virtualPath);
  FUZZ_CHECK(again.virtualPath == virtualPath && again.localPath == resolved.localPath);

  const std::string& localPath = resolved.localPath;
  const std::uint32_t rights = accountList().permissionsFor(kUser, localPath);
  if (localPath.empty()) {
    FUZZ_CHECK(rights == 0);
    return;
  }
  // Inside a folder of the account, never climbing out of it.
  const vemo::AccountDirectory* folder = coveringFolder(localPath);
  FUZZ_CHECK(folder != nullptr);
  FUZZ_CHECK(!hasDotSegment(localPath, folder->path.size()));
  for (const vemo::AccountDirectory& entry : folders()) {
    if (vemo::isSameLocalPath(localPath, entry.path) && localPath == entry.path) {
      FUZZ_CHECK(rights == entry.permissions);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool sessionLike = input.ConsumeBool();
  std::string current = input.ConsumeRandomLengthString(256);
  for (char& c : current) {
    c = c == '\0' ? '\n' : c;  // the current folder was made from arguments as below
  }
  if (sessionLike) {
    // A session's current folder is always a normalised virtual path.
    current = vemo::normalizeVirtualPath("/" + current);
  }
  const std::string argument = input.ConsumeRemainingBytesAsString();

  const vemo::ResolvedPath resolved = vemo::buildPath(folders(), current, argument);
  if (argument.empty()) {
    FUZZ_CHECK(resolved.virtualPath.empty() && resolved.localPath.empty());
  }
  checkResolved(resolved);
  // The path forms every caller hands over: a NUL already stands for LF there.
  std::string path = argument;
  for (char& c : path) {
    c = c == '\0' ? '\n' : c;
  }
  checkResolved(vemo::resolvePath(folders(), path));
  return 0;
}
