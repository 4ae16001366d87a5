// The binary transfer log: one little-endian record per connection, login and transfer.
#include "logs/transfer_log.h"

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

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
  const std::string path = settings_.GetString(kSettingBinLogPath);
  std::lock_guard hold(lock_);
  if (path.empty()) {
    return;
  }
  const std::string record = transferRecordBytes(when, type, userName, fileName, bytes);
  if (!record.empty()) {
    appendToFile(path, record);
  }
}

}  // namespace vemo
