// Listing sources: a prepared text, or a folder read entry by entry as chunks are asked for.
#include "ftp/listing_stream.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "ftp/upload_temporary.h"

namespace vemo {
namespace {

class TextListing final : public ListingSource {
 public:
  explicit TextListing(std::string text) : text_(std::move(text)) {}

  bool fill(std::string& chunk) override {
    // Room is what the chunk lacks of kChunkBytes, so this text is cut at a byte count and may
    // split a line: a 102400-byte text given empty chunks yields 65536 bytes (true), then 36864
    // (false). An empty text returns false on the first call.
    const std::size_t room = chunk.size() < kChunkBytes ? kChunkBytes - chunk.size() : 0;
    const std::size_t count = std::min(room, text_.size() - sent_);
    chunk.append(text_, sent_, count);
    sent_ += count;
    return sent_ < text_.size();
  }

 private:
  std::string text_;
  std::size_t sent_ = 0;
};

class FolderListing final : public ListingSource {
 public:
  FolderListing(std::string localFolder, std::string header, EntryFormatter formatter)
      : localFolder_(std::move(localFolder)),
        header_(std::move(header)),
        formatter_(std::move(formatter)) {}

  bool fill(std::string& chunk) override {
    // Only the first call writes the header and opens the folder; clearing and shrinking the
    // header frees its memory for the rest of the listing.
    if (!reader_) {
      chunk += header_;
      header_.clear();
      header_.shrink_to_fit();
      reader_.emplace(localFolder_);
    }
    // The chunk closes only after the entry that carried it past kChunkBytes, so it may exceed
    // that by one line. False comes only when the folder runs out, and this call's lines stay in
    // the chunk.
    while (chunk.size() < kChunkBytes) {
      const std::optional<FolderEntry> entry = reader_->next();
      if (!entry) {
        return false;
      }
      if (!isUploadTemporaryName(entry->name)) {
        formatter_(chunk, *entry);
      }
    }
    return true;
  }

 private:
  const std::string localFolder_;
  std::string header_;
  const EntryFormatter formatter_;
  std::optional<FolderReader> reader_;  // opened at the first chunk
};

}  // namespace

std::shared_ptr<ListingSource> textListing(std::string text) {
  return std::make_shared<TextListing>(std::move(text));
}

std::shared_ptr<ListingSource> folderListing(std::string localFolder, std::string header,
                                             EntryFormatter formatter) {
  return std::make_shared<FolderListing>(std::move(localFolder), std::move(header),
                                         std::move(formatter));
}

std::string wholeListing(ListingSource& source) {
  std::string text;
  std::string chunk;
  bool more = true;
  while (more) {
    // Each call starts from an empty chunk, so it gets the full room; the lines of the call that
    // returns false are still appended.
    chunk.clear();
    more = source.fill(chunk);
    text += chunk;
  }
  return text;
}

}  // namespace vemo
