// The transfer log rotated by size: the renames, which rotated files stay, and reading the
// records over the rotated files and the log as one sequence.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/transfer_log.h"
#include "platform/file_system.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// A rotated file's number as its name gives it: digits alone, no leading zero; 0 when the
// name is not one.
int numberIn(std::string_view text) {
  constexpr int kMostNumber = 99999;
  if (text.empty() || text.size() > 5 || text[0] == '0') {
    return 0;
  }
  int number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    number = number * 10 + (c - '0');
  }
  return number <= kMostNumber ? number : 0;
}

// One file of the log as a reader sees it: opened while nothing rotates, read after.
struct LogPiece {
  std::unique_ptr<std::ifstream> in;
  std::uint64_t start = 0;  // its first byte's place among all the records
  std::uint64_t size = 0;   // as it was when opened
  bool current = false;     // the log itself, which a writer may be appending to
};

}  // namespace

std::string rotatedLogPath(const std::string& path, int number) {
  return path + "." + std::to_string(number);
}

std::vector<int> rotatedLogNumbers(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  std::vector<int> numbers;
  for (const FolderEntry& entry : readFolder(folder)) {
    if (entry.info.kind == PathKind::File && entry.name.rfind(prefix, 0) == 0) {
      const int number = numberIn(std::string_view(entry.name).substr(prefix.size()));
      if (number > 0) {
        numbers.push_back(number);
      }
    }
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::uint64_t TransferLog::currentStartLocked(const std::string& path) {
  std::uint64_t rotated = 0;
  for (const int number : rotatedLogNumbers(path)) {
    rotated += fileSize(rotatedLogPath(path, number));
  }
  // Rotated files only shrink in number; more of them than counted (copied in by hand)
  // moves the start on, so that no cursor points into them twice.
  if (!currentStart_ || *currentStart_ < rotated) {
    currentStart_ = rotated;
  }
  return *currentStart_;
}

void TransferLog::rotateLocked(const std::string& path, int keep) {
  const std::uint64_t start = currentStartLocked(path);
  const std::uint64_t size = fileSize(path);
  std::vector<int> numbers = rotatedLogNumbers(path);
  // Oldest first, each one number up: a name moved onto is always free, and a crash in
  // between leaves every file under one name (perhaps with a gap in the numbers).
  for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) {
    if (!moveFileNoReplace(rotatedLogPath(path, *it), rotatedLogPath(path, *it + 1))) {
      std::cerr << "Vemo FTP Server: cannot rotate the transfer log " << path << ": "
                << rotatedLogPath(path, *it) << " cannot be renamed\n";
      return;  // the log goes on growing rather than lose a file
    }
    ++*it;
  }
  if (!moveFileNoReplace(path, rotatedLogPath(path, 1))) {
    std::cerr << "Vemo FTP Server: cannot rotate the transfer log " << path << "\n";
    return;
  }
  currentStart_ = start + size;
  for (std::optional<int>* mark : {&savedMarkIn_, &pendingMarkIn_}) {
    if (*mark) {
      ++**mark;
    }
  }
  // The files the saved totals still need stay whatever the count: their records after
  // the mark are what a start after a crash adds.
  const int kept = std::max({keep, 1, savedMarkIn_.value_or(0)});
  for (const int number : numbers) {
    if (number > kept) {
      removeFile(rotatedLogPath(path, number));
    }
  }
  syncFolderOf(path);
}

void TransferLog::setSavedMark(std::optional<int> number) {
  std::lock_guard hold(lock_);
  savedMarkIn_ = number;
}

void TransferLog::markSaved() {
  std::lock_guard hold(lock_);
  savedMarkIn_ = pendingMarkIn_;
}

std::uint64_t TransferLog::visitRecords(std::uint64_t cursor,
                                        const std::function<void(std::string_view)>& visit) {
  const std::string path = settings_.GetString(kSettingBinLogPath);
  if (path.empty()) {
    return cursor;
  }
  std::vector<LogPiece> pieces;
  {
    // The files are opened while no rotation renames them; they are read after, and an
    // open file stays the same file whatever its name becomes.
    std::lock_guard hold(lock_);
    std::uint64_t start = currentStartLocked(path);
    LogPiece current;
    current.size = fileSize(path);
    current.start = start;
    current.current = true;
    current.in = std::make_unique<std::ifstream>(path, std::ios::binary);
    pieces.push_back(std::move(current));
    for (const int number : rotatedLogNumbers(path)) {  // newest first
      LogPiece rotated;
      const std::string name = rotatedLogPath(path, number);
      rotated.size = fileSize(name);
      start -= std::min(start, rotated.size);
      if (start + rotated.size <= cursor) {
        break;  // read before, and so are the older ones
      }
      rotated.start = start;
      rotated.in = std::make_unique<std::ifstream>(name, std::ios::binary);
      pieces.push_back(std::move(rotated));
    }
  }
  std::reverse(pieces.begin(), pieces.end());
  std::uint64_t at = cursor;
  for (LogPiece& piece : pieces) {
    if (piece.start + piece.size <= at) {
      continue;
    }
    // Before the piece: records of a file dropped since; they are gone.
    const std::uint64_t from = at > piece.start ? at - piece.start : 0;
    const std::uint64_t end = readTransferRecords(*piece.in, from, piece.size, visit);
    if (end < piece.size && piece.current) {
      return piece.start + end;  // a record still being written: the next pass reads it
    }
    // A rotated file ends where its last whole record ends; bytes after it (there should
    // be none) are passed over.
    at = piece.start + piece.size;
  }
  return at;
}

}  // namespace vemo
