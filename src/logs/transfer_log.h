// TransferLog: the binary log of connections, logins and transfers (file from "BinLogPath").
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace vemo {

enum TransferRecordType : std::uint32_t {
  kRecordConnection = 0,
  kRecordLogin = 1,
  kRecordLoginFailed = 2,
  kRecordDownload = 8,
  kRecordUpload = 9,
};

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
  // The same, stamped with `when`.
  void appendAt(std::time_t when, std::uint32_t type, const std::string& userName = {},
                const std::string& fileName = {}, std::uint64_t bytes = 0);

 private:
  SettingsStore& settings_;
  std::mutex lock_;  // one record at a time: records never interleave in the file
};

// The bytes of one record (little-endian, strings with their length and a zero byte);
// empty for a type the log does not know.
std::string transferRecordBytes(std::time_t when, std::uint32_t type, const std::string& userName,
                                const std::string& fileName, std::uint64_t bytes);

}  // namespace vemo
