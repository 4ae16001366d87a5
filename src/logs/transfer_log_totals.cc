// The transfer log as the account totals' journal: where saved totals stand in it, and
// what it recorded after that.
#include <algorithm>
#include <fstream>

#include "logs/transfer_log.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

// Enough bytes before a mark to tell the same log from one cut back and written anew:
// they hold the time stamp, names and size of the last record or two.
constexpr std::uint64_t kFingerprintBytes = 64;
constexpr std::uint64_t kReadChunkBytes = 1 << 20;

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

std::uint32_t u32At(std::string_view data, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::uint64_t>(i)]);
  }
  return value;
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

// Adds the record at the front of `record` (whole) when it is a transfer.
void countRecord(std::string_view record, TransfersAfterMark& result) {
  const std::uint32_t type = u32At(record, 4);
  if (type != kRecordDownload && type != kRecordUpload) {
    return;
  }
  const std::uint64_t nameLength = u32At(record, 8);
  const std::string name(record.substr(12, static_cast<std::size_t>(nameLength)));
  const std::uint32_t bytes = u32At(record, record.size() - 4);
  TransferTotals& totals = result.byUser[name];
  (type == kRecordDownload ? totals.downloaded : totals.uploaded) += bytes;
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
  const std::uint64_t size = fileSize(path);
  result.markFound = mark.length <= size && fingerprintAt(path, mark.length) == mark.fingerprint;
  result.from = result.markFound ? mark.length : 0;
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.seekg(static_cast<std::streamoff>(result.from))) {
    return result;
  }
  // Whole records are counted as they come; a record longer than a chunk is held whole.
  // Bytes after the last whole record (torn by a crash) are left alone.
  std::string pending;
  std::uint64_t readTo = result.from;
  while (readTo < size) {
    const std::uint64_t want =
        std::min(std::max(kReadChunkBytes, transferRecordSpan(pending)), size - readTo);
    const std::size_t had = pending.size();
    pending.resize(had + static_cast<std::size_t>(want));
    in.read(pending.data() + had, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    pending.resize(had + static_cast<std::size_t>(got));
    readTo += got;
    std::size_t used = 0;
    for (std::uint64_t span = transferRecordSpan(pending); span <= pending.size() - used;
         span = transferRecordSpan(std::string_view(pending).substr(used))) {
      countRecord(std::string_view(pending).substr(used, static_cast<std::size_t>(span)), result);
      used += static_cast<std::size_t>(span);
    }
    pending.erase(0, used);
    if (got < want) {
      break;
    }
  }
  return result;
}

}  // namespace vemo
