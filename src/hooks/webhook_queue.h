// WebhookQueue: the webhook events not yet delivered, kept on disk so that neither a
// receiver that is down nor a restart loses one. One file per event in a folder of the
// install folder, named by its place in line (20 digits); each is written beside, flushed
// and renamed into place, and the folder flushed, before it counts as queued, so a crash
// loses nothing already queued. Not thread-safe: its owner (WebhookSender) calls add()
// from one thread and front()/remove() from another, and keeps the line itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vemo {

class WebhookQueue {
 public:
  // Makes the folder when it is missing (mode 0700: events name users and paths) and
  // removes the partly written files a crash left. The queued events, oldest first.
  std::vector<std::uint64_t> open(const std::string& folder);
  bool isOpen() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }

  // Writes `body` as the next event; its number, or nothing when it could not be written.
  std::optional<std::uint64_t> add(const std::string& body);
  // The event's document; nothing when it cannot be read.
  std::optional<std::string> read(std::uint64_t number) const;
  // Removes a delivered event.
  void remove(std::uint64_t number) const;

 private:
  std::string pathOf(std::uint64_t number) const;

  std::string folder_;
  std::uint64_t next_ = 1;
};

}  // namespace vemo
