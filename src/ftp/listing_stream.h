// Listings as a data connection sends them: made a chunk at a time while the client
// reads, so a folder of any size costs a session one chunk and one open folder, never
// the whole text. The folder is opened when the first chunk is asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace vemo {

class ListingSource {
 public:
  // A chunk is sent once it holds this many bytes (it ends with the line that crossed it).
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  virtual ~ListingSource() = default;
  // Appends the next lines to `chunk` until it holds kChunkBytes or the listing ends.
  // False once the listing has ended (the lines of this call are still to be sent).
  virtual bool fill(std::string& chunk) = 0;
};

// A listing made whole beforehand (the virtual root, a single file): small by nature.
std::shared_ptr<ListingSource> textListing(std::string text);

// Appends the line of one folder entry to `out`, or nothing to leave the entry out.
using EntryFormatter = std::function<void(std::string& out, const FolderEntry& entry)>;

// `header`, then the lines `formatter` makes of the entries of `localFolder` in the file
// system's order. Upload temporaries are never shown. A folder that cannot be read has
// no entries.
std::shared_ptr<ListingSource> folderListing(std::string localFolder, std::string header,
                                             EntryFormatter formatter);

// Every remaining line of `source` in one text (for replies and tests, never for a
// data connection).
std::string wholeListing(ListingSource& source);

}  // namespace vemo
