// Directory listings: line formats and the folder and root listings.
#include "ftp/listing_format.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "ftp/virtual_fs.h"
#include "logs/escaped_text.h"
#include "platform/file_system.h"

namespace vemo {
namespace {

// Fixed English names: the process locale (which the admin window may change) never
// reaches a listing.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A file's time of day is shown only where every parser takes the year to be the
// current one (or last year's, for a late month early in the year).
constexpr std::time_t kRecentSeconds = 180 * 24 * 60 * 60;
// A file dated up to one hour ahead of now still shows its time of day rather than its year.
constexpr std::time_t kFutureSlackSeconds = 60 * 60;

// True when `time` lies between 180 days before `now` and one hour after it; a file modified 200
// days ago gets its year instead.
bool showsTimeOfDay(std::time_t time, std::time_t now) {
  return time >= now - kRecentSeconds && time <= now + kFutureSlackSeconds;
}

// Both forms are 13 characters wide and end in a space, so the name lines up: "Mar 05  2021 " (two
// spaces before the year) or "Mar 05 14:07 ".
std::string dateField(std::time_t time, bool withYear) {
  std::tm local{};
  // If the time cannot be converted, the date shown is 1 Jan 1970.
  if (::localtime_r(&time, &local) == nullptr) {
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 70;
  }
  // An out-of-range month falls back to January, so the table is never indexed outside its 12
  // entries.
  const char* month = kMonths[local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0];
  char text[48];
  if (withYear) {
    std::snprintf(text, sizeof text, "%s %02d  %d ", month, local.tm_mday, local.tm_year + 1900);
  } else {
    std::snprintf(text, sizeof text, "%s %02d %02d:%02d ", month, local.tm_mday, local.tm_hour,
                  local.tm_min);
  }
  return text;
}

// Compares the whole type field with each S_IF constant; regular files and any type not listed
// here get '-'.
char typeLetterOf(const PathInfo& info) {
  switch (info.typeBits) {
    case S_IFDIR:
      return 'd';
    case S_IFIFO:
      return 'p';
    case S_IFCHR:
      return 'c';
    case S_IFBLK:
      return 'b';
    case S_IFSOCK:
      return 's';
    default:
      return '-';
  }
}

ListingEntry entryFrom(const std::string& name, const PathInfo& info) {
  return listingEntryOf(name, info);
}

void appendLine(std::string& out, const std::string& userName, const ListingEntry& entry,
                const ListingOptions& options, std::time_t now) {
  if (options.longFormat) {
    out += longListingLine(userName, entry, now);
  } else {
    appendEscapedText(out, options.shortPrefix);  // the client's own path, as it gave it
    out += shortListingLine(entry.name);
  }
}

}  // namespace

ListingEntry listingEntryOf(const std::string& name, const PathInfo& info) {
  return ListingEntry{name, info.kind == PathKind::Folder, info.size, info.modified,
                      typeLetterOf(info)};
}

std::string longListingLine(const std::string& userName, const ListingEntry& entry,
                            std::time_t now) {
  // Folders always read "drwxr-xr-x". Other entries keep the fixed rights and take their type
  // letter in the first column, so a FIFO shows "prw-r--r--". The user name serves as both owner
  // and group.
  std::string line = entry.isDirectory ? "drwxr-xr-x 1 " : "-rw-r--r-- 1 ";
  if (!entry.isDirectory) {
    line[0] = entry.typeLetter;
  }
  line += userName;
  line += ' ';
  line += userName;
  line += ' ';
  char size[32];
  // The size is right-aligned in 13 columns and shown as 0 for folders.
  std::snprintf(size, sizeof size, "%13llu",
                static_cast<unsigned long long>(entry.isDirectory ? 0 : entry.size));
  line += size;
  line += ' ';
  line += dateField(entry.modified, !showsTimeOfDay(entry.modified, now));
  appendEscapedText(line, entry.name);
  line += "\r\n";
  return line;
}

// Judges recency against the current time; listings that write many lines pass one `now` instead.
std::string longListingLine(const std::string& userName, const ListingEntry& entry) {
  return longListingLine(userName, entry, std::time(nullptr));
}

std::string shortListingLine(const std::string& name) {
  std::string line = escapedText(name);
  line += "\r\n";
  return line;
}

std::shared_ptr<ListingSource> streamDirectory(const std::string& userName,
                                               const std::string& localFolder,
                                               ListingOptions options) {
  // Taken once, so every line of a listing is judged as recent or old against the same moment,
  // even though lines are built later as the client reads them.
  const std::time_t now = std::time(nullptr);
  return folderListing(
      localFolder, std::string(),
      [userName, options = std::move(options), now](std::string& out, const FolderEntry& entry) {
        // Dot names are dropped unless hidden entries are asked for; the pattern filter in `keep`,
        // if any, is then applied to what remains.
        if ((!options.showHidden && entry.name[0] == '.') ||
            (options.keep && !options.keep(entry.name))) {
          return;
        }
        appendLine(out, userName, entryFrom(entry.name, entry.info), options, now);
      });
}

std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          const ListingOptions& options) {
  // Reads the whole folder at once into one string, rather than streaming it.
  return wholeListing(*streamDirectory(userName, localFolder, options));
}

std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          bool longFormat, bool showHidden) {
  ListingOptions options;
  options.longFormat = longFormat;
  options.showHidden = showHidden;
  return listDirectory(userName, localFolder, options);
}

std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     const ListingOptions& options) {
  const std::time_t now = std::time(nullptr);
  std::string out;
  for (const AccountDirectory& directory : directories) {
    const std::string name = folderDisplayName(directory.path);
    // The `keep` filter sees the display name, which is the same name a client's wildcard pattern
    // was written against.
    if (name.empty() || (options.keep && !options.keep(name))) {
      continue;  // "/" has no name in the root
    }
    const PathInfo info = pathInfo(directory.path);
    if (info.kind == PathKind::Missing) {
      continue;  // a missing folder is not shown
    }
    appendLine(out, userName, entryFrom(name, info), options, now);
  }
  return out;
}

std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     bool longFormat) {
  ListingOptions options;
  options.longFormat = longFormat;
  return listRoot(userName, directories, options);
}

}  // namespace vemo
