// The binary transfer log as the readers meet it after a crash, a full disk or a stray
// write: the scan that finds its last whole record and the statistics reader, in one
// pass and in two (the log read while it grows). Both agree with a walk of the record
// spans, count only whole records, and show names without control bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "logs/statistics.h"
#include "logs/transfer_log.h"

namespace {

// The log lives in memory: a memory file reached through its /proc path.
const std::string& logPath() {
  static const std::string path = [] {
    const int fd = ::memfd_create("transfer-log", 0);
    return fd < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

bool writeLog(std::string_view bytes) {
  const int fd = std::stoi(logPath().substr(logPath().rfind('/') + 1));
  if (::ftruncate(fd, 0) != 0) {
    return false;
  }
  return ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

struct Walk {
  std::uint64_t wholeBytes = 0;
  std::uint64_t transfers = 0;
  std::uint64_t others = 0;  // connections, logins and failed logins
};

Walk walkRecords(std::string_view data) {
  Walk walk;
  for (;;) {
    const std::string_view rest = data.substr(walk.wholeBytes);
    const std::uint64_t span = vemo::transferRecordSpan(rest);
    FUZZ_CHECK(span >= 8);
    if (span > rest.size()) {
      return walk;
    }
    std::uint32_t type = 0;
    for (int i = 3; i >= 0; --i) {
      type = type << 8 | static_cast<unsigned char>(rest[4 + static_cast<std::size_t>(i)]);
    }
    if (type == vemo::kRecordDownload || type == vemo::kRecordUpload) {
      ++walk.transfers;
    } else if (type <= vemo::kRecordLoginFailed) {
      ++walk.others;
    }
    walk.wholeBytes += span;
  }
}

bool sameStats(const vemo::ServerStats& a, const vemo::ServerStats& b) {
  return a.connections == b.connections && a.logins == b.logins &&
         a.failedLogins == b.failedLogins && a.bytesDownloaded == b.bytesDownloaded &&
         a.filesSent == b.filesSent && a.bytesUploaded == b.bytesUploaded &&
         a.filesReceived == b.filesReceived;
}

bool shownClean(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (logPath().empty()) {
    return 0;
  }
  FuzzedDataProvider input(data, size);
  const std::size_t firstPart = input.ConsumeIntegral<std::uint16_t>();
  const std::string log = input.ConsumeRemainingBytesAsString();
  const std::time_t now = 1'800'000'000;
  const Walk walk = walkRecords(log);

  if (!writeLog(log)) {
    return 0;
  }
  const vemo::TransferLogExtent extent = vemo::scanTransferLog(logPath());
  FUZZ_CHECK(extent.size == log.size());
  FUZZ_CHECK(extent.wholeRecords == walk.wholeBytes);

  vemo::StatisticsReader whole;
  whole.refresh(logPath(), vemo::kPeriodAll, now);
  FUZZ_CHECK(whole.offset() == walk.wholeBytes);
  FUZZ_CHECK(whole.unreadBytes() == log.size() - walk.wholeBytes);
  const vemo::ServerStats& stats = whole.stats();
  FUZZ_CHECK(whole.rows().size() == walk.transfers);
  FUZZ_CHECK(stats.filesSent + stats.filesReceived == walk.transfers);
  FUZZ_CHECK(stats.connections + stats.logins + stats.failedLogins == walk.others);
  for (const vemo::TransferRow& row : whole.rows()) {
    FUZZ_CHECK(shownClean(row.userName) && shownClean(row.fileName));
  }

  // The same log read while it grows: first a part, then the rest.
  if (!writeLog(std::string_view(log).substr(0, firstPart % (log.size() + 1)))) {
    return 0;
  }
  vemo::StatisticsReader growing;
  growing.refresh(logPath(), vemo::kPeriodAll, now);
  if (!writeLog(log)) {
    return 0;
  }
  growing.refresh(logPath(), vemo::kPeriodAll, now);
  FUZZ_CHECK(growing.offset() == whole.offset());
  FUZZ_CHECK(sameStats(growing.stats(), whole.stats()));
  FUZZ_CHECK(growing.rows().size() == whole.rows().size());
  return 0;
}
