// The binary transfer log: one little-endian record per connection, login and transfer.
#include "logs/transfer_log.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/journal.h"
#include "logs/server_log.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr std::uint64_t kHeaderBytes = 8;  // time and type
// User names, addresses and file names: not for every local user to read.
constexpr mode_t kTransferLogMode = 0640;
// The log is read this much at a time.
constexpr std::uint64_t kReadChunkBytes = 1 << 20;

std::uint32_t u32At(std::string_view data, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(data[at + static_cast<std::uint64_t>(i)]);
  }
  return value;
}

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// Length, bytes and a zero byte. A NUL inside would end the text early for every reader
// (and hide what follows it, "root\0..." reading as "root"): it is stored as "\x00".
void putText(std::string& out, const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (const char c : text) {
    if (c == '\0') {
      bytes += "\\x00";
    } else {
      bytes += c;
    }
  }
  putU32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
  out += '\0';
}

}  // namespace

std::uint64_t transferRecordSpan(std::string_view data) {
  if (data.size() < kHeaderBytes) {
    return kHeaderBytes;
  }
  switch (u32At(data, 4)) {
    case kRecordLogin:
    case kRecordLoginFailed:
      if (data.size() < 12) {
        return 12;
      }
      return 12 + std::uint64_t{u32At(data, 8)} + 1;
    case kRecordDownload:
    case kRecordUpload: {
      if (data.size() < 12) {
        return 12;
      }
      const std::uint64_t fileLengthAt = 12 + std::uint64_t{u32At(data, 8)} + 1;
      if (data.size() < fileLengthAt + 4) {
        return fileLengthAt + 4;
      }
      return fileLengthAt + 4 + std::uint64_t{u32At(data, fileLengthAt)} + 1 + 4;
    }
    default:
      return kHeaderBytes;  // a connection, or a type with nothing after it
  }
}

TransferRecord decodeTransferRecord(std::string_view record) {
  TransferRecord decoded;
  // The format's time field is 32-bit signed seconds.
  decoded.time = static_cast<std::int32_t>(u32At(record, 0));
  decoded.type = u32At(record, 4);
  switch (decoded.type) {
    case kRecordLogin:
    case kRecordLoginFailed:
      decoded.userName = record.substr(12, u32At(record, 8));
      break;
    case kRecordDownload:
    case kRecordUpload: {
      const std::uint32_t userLength = u32At(record, 8);
      const std::uint64_t fileLengthAt = 12 + std::uint64_t{userLength} + 1;
      const std::uint32_t fileLength = u32At(record, fileLengthAt);
      decoded.userName = record.substr(12, userLength);
      decoded.fileName = record.substr(fileLengthAt + 4, fileLength);
      decoded.bytes = u32At(record, fileLengthAt + 4 + fileLength + 1);
      break;
    }
    default:
      break;
  }
  return decoded;
}

std::uint64_t readTransferRecords(const std::string& path, std::uint64_t from, std::uint64_t end,
                                  const std::function<void(std::string_view record)>& visit) {
  if (from >= end) {
    return from;
  }
  std::ifstream in(path, std::ios::binary);
  return readTransferRecords(in, from, end, visit);
}

std::uint64_t readTransferRecords(std::istream& in, std::uint64_t from, std::uint64_t end,
                                  const std::function<void(std::string_view record)>& visit) {
  if (from >= end || !in || !in.seekg(static_cast<std::streamoff>(from))) {
    return from;
  }
  // Whole records are handed on as they come; only a record longer than the chunk is
  // held whole, and nothing is read past `end`.
  std::uint64_t whole = from;
  std::string pending;
  std::uint64_t readTo = from;
  while (readTo < end) {
    const std::uint64_t want =
        std::min(std::max(kReadChunkBytes, transferRecordSpan(pending)), end - readTo);
    const size_t had = pending.size();
    pending.resize(had + static_cast<size_t>(want));
    in.read(pending.data() + had, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    pending.resize(had + static_cast<size_t>(got));
    readTo += got;
    const std::string_view data(pending);
    size_t used = 0;
    for (std::uint64_t span = transferRecordSpan(data); span <= data.size() - used;
         span = transferRecordSpan(data.substr(used))) {
      visit(data.substr(used, static_cast<size_t>(span)));
      used += static_cast<size_t>(span);
    }
    whole += used;
    pending.erase(0, used);
    if (got < want || whole + transferRecordSpan(pending) > end) {
      break;  // the file ended early, or the record at hand ends beyond `end`
    }
  }
  return whole;
}

TransferLogExtent scanTransferLog(const std::string& path) {
  TransferLogExtent extent;
  extent.size = fileSize(path);
  extent.wholeRecords = readTransferRecords(path, 0, extent.size, [](std::string_view) {});
  return extent;
}

std::string transferRecordBytes(std::time_t when, std::uint32_t type, const std::string& userName,
                                const std::string& fileName, std::uint64_t bytes) {
  std::string out;
  // The format's time field is 32-bit signed seconds.
  putU32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(when)));
  putU32(out, type);
  switch (type) {
    case kRecordConnection:
      break;
    case kRecordLogin:
    case kRecordLoginFailed:
      putText(out, userName);
      break;
    case kRecordDownload:
    case kRecordUpload:
      putText(out, userName);
      putText(out, fileName);
      putU32(out, static_cast<std::uint32_t>(bytes & 0xFFFFFFFFu));
      break;
    default:
      return {};
  }
  return out;
}

void TransferLog::append(std::uint32_t type, const std::string& userName,
                         const std::string& fileName, std::uint64_t bytes) {
  appendAt(std::time(nullptr), type, userName, fileName, bytes);
}

void TransferLog::appendAt(std::time_t when, std::uint32_t type, const std::string& userName,
                           const std::string& fileName, std::uint64_t bytes) {
  appendLocked(when, type, userName, fileName, bytes, nullptr);
}

void TransferLog::appendCounted(std::uint32_t type, const std::string& userName,
                                const std::string& fileName, std::uint64_t bytes,
                                const std::function<void()>& count) {
  appendLocked(std::time(nullptr), type, userName, fileName, bytes, &count);
}

void TransferLog::appendCountedAt(std::time_t when, std::uint32_t type, const std::string& userName,
                                  const std::string& fileName, std::uint64_t bytes,
                                  const std::function<void()>& count) {
  appendLocked(when, type, userName, fileName, bytes, &count);
}

void TransferLog::appendLocked(std::time_t when, std::uint32_t type, const std::string& userName,
                               const std::string& fileName, std::uint64_t bytes,
                               const std::function<void()>* count) {
  const std::string path = settings_.GetString(kSettingBinLogPath);
  const std::string record =
      path.empty() ? std::string() : transferRecordBytes(when, type, userName, fileName, bytes);
  const std::uint64_t maxBytes =
      static_cast<std::uint64_t>(std::max(settings_.GetInt(kSettingTransferLogMaxSize), 0)) * 1024;
  const int keep = settings_.GetInt(kSettingTransferLogKeep);
  std::lock_guard hold(lock_);
  if (!record.empty() && maxBytes > 0) {
    // Rotated before the record that would take the log past its size, never after one:
    // the log is not left empty, so a mark of an empty log means a log that has none.
    const std::uint64_t size = fileSize(path);
    if (size > 0 && size + record.size() > maxBytes) {
      rotateLocked(path, keep);
    }
  }
  if (!record.empty()) {
    // Half a record would shift every record after it: all of it or nothing.
    appendWholeOrNothing(path, record, kTransferLogMode);
  }
  if (count != nullptr && *count) {
    (*count)();
  }
}

std::optional<TransferLogMark> TransferLog::markWhile(const std::function<void()>& snapshot) {
  const std::string path = settings_.GetString(kSettingBinLogPath);
  std::lock_guard hold(lock_);
  snapshot();
  if (path.empty()) {
    return std::nullopt;
  }
  pendingMarkIn_ = 0;
  return transferLogMarkOf(path);
}

void TransferLog::repairTornTail(ServerLog& log, std::time_t now) {
  const std::string path = settings_.GetString(kSettingBinLogPath);
  std::string line;
  {
    std::lock_guard hold(lock_);
    if (path.empty()) {
      return;
    }
    const TransferLogExtent extent = scanTransferLog(path);
    if (extent.size <= extent.wholeRecords) {
      return;
    }
    const std::uint64_t tailBytes = extent.size - extent.wholeRecords;
    std::string aside = unusedAsideName(path, "torn", now);
    if (!aside.empty() &&
        !writeNewFile(aside, readFileFrom(path, extent.wholeRecords), kTransferLogMode)) {
      aside.clear();
    }
    // Cut off even when the bytes could not be kept: left there, they would hide every
    // record appended from now on.
    const bool cut = truncateFile(path, extent.wholeRecords);
    line = "Transfer log " + path + " ended in " + std::to_string(tailBytes) +
           " bytes that are not a whole record; ";
    line += aside.empty() ? "they could not be kept aside" : "kept as " + aside;
    line += cut ? ", and the log now ends with its last whole record"
                : ", and the log could not be cut back to its last whole record";
  }
  // Outside this log's lock: the two log locks are never held together.
  log.append(logTimestamp(now) + " " + line + "\r\n");
  log.event(fileKeptAsideEvent(line));
  std::cerr << "Vemo FTP Server: " << line << '\n';
}

}  // namespace vemo
