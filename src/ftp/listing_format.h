// Directory listings as LIST and NLST send them: Unix-style long lines with fixed
// permission texts and the user's name as owner and group, or bare names. The root of
// the virtual tree lists the account's folders; any other directory lists a local folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "ftp/listing_stream.h"
#include "platform/file_system.h"

namespace vemo {

struct ListingEntry {
  std::string name;
  bool isDirectory = false;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  // The first letter of the permission text: "-" a file, "d" a folder (whatever this
  // says when isDirectory is set), "p" a FIFO, "c" and "b" devices, "s" a socket.
  char typeLetter = '-';
};

// What a long line shows of an entry the file system describes as `info`.
ListingEntry listingEntryOf(const std::string& name, const PathInfo& info);

// One long line, CR LF included, in local time with English month names. Folders show
// size 0. Every entry shows "Mon DD HH:MM" when it was changed within the last 180 days
// and at most an hour ahead of `now`, else "Mon DD  YYYY": listing parsers read a time
// of day as "within the last six months" and supply the year themselves, so an older or
// future entry needs its year spelled out.
// A name shows its control bytes escaped (a LF as "\n"), so that every entry stays one
// line; the name on disk is not changed.
std::string longListingLine(const std::string& userName, const ListingEntry& entry,
                            std::time_t now);
// The same against the clock.
std::string longListingLine(const std::string& userName, const ListingEntry& entry);
// The name (escaped as in the long line) and CR LF.
std::string shortListingLine(const std::string& name);

// Which entries a listing shows, and how.
struct ListingOptions {
  bool longFormat = true;
  // Names beginning with a dot are left out unless this is set.
  bool showHidden = false;
  // Chooses entries by name; an empty filter keeps every entry.
  std::function<bool(const std::string& name)> keep;
  // Written before each name of a names-only line.
  std::string shortPrefix;
};

// The entries of a local folder in the file system's order, without "." and "..", read
// as the client takes them. A folder that cannot be read gives an empty listing.
std::shared_ptr<ListingSource> streamDirectory(const std::string& userName,
                                               const std::string& localFolder,
                                               ListingOptions options);
// The same as one text.
std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          const ListingOptions& options);
std::string listDirectory(const std::string& userName, const std::string& localFolder,
                          bool longFormat, bool showHidden);

// The virtual root: one entry per account folder that exists, in the account's order,
// named by the folder's last path component; dot names are always shown.
std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     const ListingOptions& options);
std::string listRoot(const std::string& userName, const std::vector<AccountDirectory>& directories,
                     bool longFormat);

}  // namespace vemo
