// Directory listings: line formats and the folder and root listings.
#include "ftp/listing_format.h"

#include <cstdio>
#include <memory>

#include "ftp/virtual_fs.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

// Fixed English names: the process locale (which the admin window may change) never
// reaches a listing.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string dateField(std::time_t time, bool isDirectory) {
  std::tm local{};
  if (::localtime_r(&time, &local) == nullptr) {
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 70;
  }
  const char* month = kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0];
  char text[48];
  if (isDirectory) {
    std::snprintf(text, sizeof text, "%s %02d  %d ", month, local.tm_mday, local.tm_year + 1900);
  } else {
    std::snprintf(text, sizeof text, "%s %02d %02d:%02d ", month, local.tm_mday, local.tm_hour,
                  local.tm_min);
  }
  return text;
}

ListingEntry entryFrom(const std::string& name, const PathInfo& info) {
  return ListingEntry{name, info.kind == PathKind::Folder, info.size, info.modified};
}

void appendLine(std::string& out, const std::string& userName, const ListingEntry& entry,
                bool longFormat) {
  out += longFormat ? longListingLine(userName, entry) : shortListingLine(entry.name);
}

}  // namespace

std::string longListingLine(const std::string& userName, const ListingEntry& entry) {
  std::string line = entry.isDirectory ? "drwxr-xr-x 1 " : "-rw-r--r-- 1 ";
  line += userName;
  line += ' ';
  line += userName;
  line += ' ';
  char size[32];
  std::snprintf(size, sizeof size, "%13llu",
                static_cast<unsigned long long>(entry.isDirectory ? 0 : entry.size));
  line += size;
  line += ' ';
  line += dateField(entry.modified, entry.isDirectory);
  line += entry.name;
  line += "\r\n";
  return line;
}

std::string shortListingLine(const std::string& name) {
  return name + "\r\n";
}

std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          bool longFormat, bool showHidden) {
  std::string out;
  for (const FolderEntry& entry : readFolder(localFolder)) {
    if (!showHidden && entry.name[0] == '.') {
      continue;
    }
    appendLine(out, userName, entryFrom(entry.name, entry.info), longFormat);
  }
  return out;
}

std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     bool longFormat) {
  std::string out;
  for (const AccountDirectory& directory : directories) {
    const std::string name = folderDisplayName(directory.path);
    const PathInfo info = pathInfo(directory.path);
    if (name.empty() || info.kind == PathKind::Missing) {
      continue;  // "/" has no name in the root; a missing folder is not shown
    }
    appendLine(out, userName, entryFrom(name, info), longFormat);
  }
  return out;
}

}  // namespace vemo
