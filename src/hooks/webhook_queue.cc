// The webhook events' folder: one file per event, in the order they were queued.
#include "hooks/webhook_queue.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr std::size_t kDigits = 20;
constexpr char kSuffix[] = ".json";

// Accepts only the names this queue gives: 20 digits then ".json", 25 characters in all. For
// example, "00000000000000000042.json" yields 42.
std::optional<std::uint64_t> numberOf(const std::string& name) {
  if (name.size() != kDigits + sizeof kSuffix - 1 ||
      name.compare(kDigits, std::string::npos, kSuffix) != 0 ||
      name.find_first_not_of("0123456789") != kDigits) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + kDigits, number);
  if (error != std::errc() || end != name.data() + kDigits) {
    return std::nullopt;  // past 64 bits: not a name this queue gives
  }
  return number;
}

}  // namespace

// When the folder cannot be made, folder_ stays empty. isOpen() is then false and add() refuses
// every body.
std::vector<std::uint64_t> WebhookQueue::open(const std::string& folder) {
  std::vector<std::uint64_t> numbers;
  if (!makeFolders(folder, 0700)) {
    return numbers;
  }
  folder_ = folder;
  // Only regular files are looked at. A file whose name does not parse is passed on by its stem
  // plus ".json", e.g. "x.tmp" gives "x.json".
  for (const FolderEntry& entry : readFolder(folder)) {
    if (entry.info.kind != PathKind::File) {
      continue;
    }
    if (const std::optional<std::uint64_t> number = numberOf(entry.name)) {
      numbers.push_back(*number);
    } else {
      removeLeftoverTemporaryFiles(folder + "/" + entry.name.substr(0, entry.name.find('.')) +
                                   kSuffix);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  // Numbering resumes after the highest number found, e.g. files 3 and 7 leave next_ at 8. An
  // empty folder starts at 1.
  next_ = numbers.empty() ? 1 : numbers.back() + 1;
  return numbers;
}

std::string WebhookQueue::pathOf(std::uint64_t number) const {
  char name[kDigits + sizeof kSuffix];
  // Zero padding to 20 digits makes the order of names match the order of numbers.
  std::snprintf(name, sizeof name, "%020llu%s", static_cast<unsigned long long>(number), kSuffix);
  return folder_ + "/" + name;
}

std::optional<std::uint64_t> WebhookQueue::add(const std::string& body) {
  if (!isOpen()) {
    return std::nullopt;
  }
  const std::uint64_t number = next_;
  const std::string path = pathOf(number);
  // On any failure the partial file is unlinked and next_ is not advanced, so the next add()
  // reuses the same number.
  if (!replaceFileAtomically(path, body, 0600) || !syncFolderOf(path)) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  ++next_;
  return number;
}

std::optional<std::string> WebhookQueue::read(std::uint64_t number) const {
  const std::string path = pathOf(number);
  // A missing event, or a path that is not a regular file, gives nothing rather than an attempt to
  // read it.
  if (!isRegularFile(path)) {
    return std::nullopt;
  }
  return readFileFrom(path, 0);
}

void WebhookQueue::remove(std::uint64_t number) const {
  ::unlink(pathOf(number).c_str());
}

}  // namespace vemo
