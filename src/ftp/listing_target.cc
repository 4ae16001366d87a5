// LIST and NLST arguments: options, wildcards and the entry a path names.
#include "ftp/listing_target.h"

#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

// Compared with a whole option word, so only exactly "-la" sets showHidden; "-al" or "-a" do not.
constexpr char kShowHiddenOption[] = "-la";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

ListingRequest parseListingArgument(const std::string& argument) {
  ListingRequest request;
  std::string::size_type i = 0;
  // Each pass takes one word beginning with "-" up to a space or tab, then skips the blanks after
  // it. The first word without a leading "-" starts the path, which keeps its inner and trailing
  // spaces: "-l -la  my file" gives showHidden and the path "my file".
  while (i < argument.size() && argument[i] == '-') {
    std::string::size_type end = i;
    while (end < argument.size() && !isBlank(argument[end])) {
      ++end;
    }
    if (argument.compare(i, end - i, kShowHiddenOption) == 0) {
      request.showHidden = true;
    }
    i = end;
    while (i < argument.size() && isBlank(argument[i])) {
      ++i;
    }
  }
  request.path = argument.substr(i);
  return request;
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

bool wildcardMatch(std::string_view pattern, std::string_view name, bool dotNames) {
  if (!dotNames && !name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) {
    return false;
  }
  // Greedy with a return to the last "*": linear in practice, at worst the product
  // of the two lengths, which the command line bounds.
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starName = 0;
  // Trace of "*.txt" against "a.txt": the star records p 0 and n 0, and "." fails against "a". The
  // match restarts at p 1 with n 1, then runs to the end. Stars left over once the name ends match
  // nothing, so "a*" matches "a".
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

ListingTarget findListingTarget(const std::vector<AccountDirectory>& directories,
                                const std::string& currentDirectory, const std::string& path) {
  ListingTarget target;
  // Taken from the path as written, before it is resolved, so each names-only line repeats the
  // client's own spelling.
  const std::string::size_type written = path.rfind('/');
  if (written != std::string::npos) {
    target.namePrefix = path.substr(0, written + 1);
  }
  const ResolvedPath resolved = buildPath(directories, currentDirectory, path);
  const std::string& virtualPath = resolved.virtualPath;
  // An empty virtual path leaves the target kMissing, with namePrefix already set.
  if (virtualPath.empty()) {
    return target;
  }
  if (virtualPath == "/") {
    target.kind = ListingTargetKind::kRoot;
    return target;
  }
  const std::string::size_type slash = virtualPath.rfind('/');
  const std::string parentVirtual = virtualPath.substr(0, slash + 1);
  const std::string name = virtualPath.substr(slash + 1);
  target.parentPath = resolvePath(directories, parentVirtual).localPath;
  // Only the last component is tested for wildcards. A pattern whose parent is neither the root
  // nor a folder stays kMissing, with pattern and parentPath still set.
  if (hasWildcard(name)) {
    target.pattern = name;
    if (parentVirtual == "/") {
      target.kind = ListingTargetKind::kRootPattern;
    } else if (pathKind(target.parentPath) == PathKind::Folder) {
      target.kind = ListingTargetKind::kFolderPattern;
      target.localPath = target.parentPath;
    }
    return target;
  }
  target.localPath = resolved.localPath;
  switch (pathKind(target.localPath)) {
    case PathKind::Folder:
      target.kind = ListingTargetKind::kFolder;
      target.parentPath.clear();  // a folder answers to its own list right
      break;
    case PathKind::Missing:
      break;
    default:
      // Whatever a folder listing shows as a file line (offline entries included).
      target.kind = ListingTargetKind::kFile;
      break;
  }
  return target;
}

}  // namespace vemo
