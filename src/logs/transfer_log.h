// TransferLog: the binary log of connections, logins and transfers (file from "BinLogPath").
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace vemo {

enum TransferRecordType : std::uint32_t {
  kRecordConnection = 0,
  kRecordLogin = 1,
  kRecordLoginFailed = 2,
  kRecordDownload = 8,
  kRecordUpload = 9,
};

class ServerLog;
class SettingsStore;

class TransferLog {
 public:
  explicit TransferLog(SettingsStore& settings) : settings_(settings) {}
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;

  // Appends one record stamped with the current time; `userName` for types 1, 2, 8, 9,
  // `fileName` (base name) and `bytes` (low 32 bits are stored) for 8 and 9. Safe from
  // any thread.
  void append(std::uint32_t type, const std::string& userName = {},
              const std::string& fileName = {}, std::uint64_t bytes = 0);
  // The same, stamped with `when`. A record is written whole or not at all.
  void appendAt(std::time_t when, std::uint32_t type, const std::string& userName = {},
                const std::string& fileName = {}, std::uint64_t bytes = 0);

  // Start-up, before anything is appended: bytes after the last whole record (a record
  // torn by a crash or a full disk, or garbage) would shift every later record, so they
  // are copied to "<log>.torn-YYYYMMDD-HHMMSS" beside it and cut off, and the event is
  // told in `log` and on standard error.
  void repairTornTail(ServerLog& log, std::time_t now);

 private:
  SettingsStore& settings_;
  std::mutex lock_;  // one record at a time: records never interleave in the file
};

// The length of the record at the front of `data` when the bytes at hand tell it;
// otherwise the least length it can have, which is then more than `data` holds. A type
// the log does not know counts as its time and type alone.
std::uint64_t transferRecordSpan(std::string_view data);

// How much of the file at `path` is whole records, from its start, and its size.
struct TransferLogExtent {
  std::uint64_t wholeRecords = 0;
  std::uint64_t size = 0;
};
TransferLogExtent scanTransferLog(const std::string& path);

// The bytes of one record (little-endian, strings with their length and a zero byte);
// empty for a type the log does not know.
std::string transferRecordBytes(std::time_t when, std::uint32_t type, const std::string& userName,
                                const std::string& fileName, std::uint64_t bytes);

}  // namespace vemo
