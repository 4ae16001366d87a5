// The transfer log as the account totals' journal: where saved totals stand in it, and
// what it recorded after that.
#include <algorithm>
#include <fstream>
#include <vector>

#include "logs/transfer_log.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// Enough bytes before a mark to tell the same log from one cut back and written anew:
// they hold the time stamp, names and size of the last record or two.
constexpr std::uint64_t kFingerprintBytes = 64;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

// The fingerprint of the `length` bytes the file at `path` starts with; none when it is
// shorter.
std::optional<std::uint64_t> fingerprintAt(const std::string& path, std::uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  const std::uint64_t start = length - std::min(length, kFingerprintBytes);
  std::string bytes(static_cast<std::size_t>(length - start), '\0');
  if (!bytes.empty()) {
    if (!in || !in.seekg(static_cast<std::streamoff>(start)) ||
        !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return std::nullopt;
    }
  }
  return fnv1a(bytes);
}

// Adds the record (whole) when it is a transfer.
void countRecord(std::string_view record, TransfersAfterMark& result) {
  const TransferRecord decoded = decodeTransferRecord(record);
  if (decoded.type != kRecordDownload && decoded.type != kRecordUpload) {
    return;
  }
  TransferTotals& totals = result.byUser[std::string(decoded.userName)];
  (decoded.type == kRecordDownload ? totals.downloaded : totals.uploaded) += decoded.bytes;
  ++result.records;
}

}  // namespace

TransferLogMark transferLogMarkOf(const std::string& path) {
  TransferLogMark mark;
  mark.length = fileSize(path);
  mark.fingerprint = fingerprintAt(path, mark.length).value_or(0);
  return mark;
}

TransfersAfterMark transfersAfterMark(const std::string& path, const TransferLogMark& mark) {
  TransfersAfterMark result;
  // The log itself, then the rotated files from the newest: the mark lies in the file that
  // was the log when the accounts were saved.
  std::vector<std::string> files = {path};
  for (const int number : rotatedLogNumbers(path)) {
    files.push_back(rotatedLogPath(path, number));
  }
  std::size_t holder = files.size();
  if (mark.length == 0) {
    // Saved while the log was empty: rotation never leaves it so, so that was before its
    // first record, and every file kept came after.
    holder = files.size() - 1;
  }
  for (std::size_t i = 0; i < files.size() && holder == files.size(); ++i) {
    if (mark.length <= fileSize(files[i]) &&
        fingerprintAt(files[i], mark.length) == mark.fingerprint) {
      holder = i;
      break;
    }
  }
  result.markFound = holder < files.size();
  if (result.markFound) {
    result.markIn = static_cast<int>(holder);
    result.from = mark.length;
  } else {
    holder = files.size() - 1;  // all of it, from the oldest file kept
  }
  // Oldest first; bytes after the last whole record (torn by a crash) are left alone.
  for (std::size_t i = holder + 1; i-- > 0;) {
    const std::uint64_t from = i == holder && result.markFound ? mark.length : 0;
    readTransferRecords(files[i], from, fileSize(files[i]),
                        [&](std::string_view record) { countRecord(record, result); });
  }
  return result;
}

}  // namespace vemo
