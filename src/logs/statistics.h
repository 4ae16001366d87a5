// StatisticsReader: the figures and the transfer list of one period, built from the
// transfer log. Plain code, shared by the statistics page and the command-line tool.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>

#include "logs/transfer_log.h"

namespace vemo {

enum StatisticsPeriod : int {
  kPeriodNone = -1,  // before the first pass
  kPeriodAll = 0,
  kPeriodToday = 1,
  kPeriodWeek = 2,
  kPeriodMonth = 3,
};

// Tallies of one period. 64-bit, so byte sums do not wrap after 4 GiB.
struct ServerStats {
  std::uint64_t connections = 0;
  std::uint64_t logins = 0;
  std::uint64_t failedLogins = 0;
  std::uint64_t bytesDownloaded = 0;
  std::uint64_t filesSent = 0;
  std::uint64_t bytesUploaded = 0;
  std::uint64_t filesReceived = 0;
};

struct TransferRow {
  enum class Direction { kDownload, kUpload };
  Direction direction = Direction::kDownload;
  // As shown: control bytes escaped (see escaped_text.h).
  std::string userName;
  std::string fileName;
  std::string sizeText;
  std::string timeText;
  std::uint32_t bytes = 0;
  std::time_t time = 0;
};

// Hands every record after `cursor` to `visit`, oldest first, and returns the cursor after
// the last one (0 starts from the first): the store's records, or a transfer log file.
using TransferRecordSource = std::function<std::uint64_t(
    std::uint64_t cursor, const std::function<void(const TransferRecord&)>& visit)>;

class StatisticsReader {
 public:
  StatisticsReader() = default;
  StatisticsReader(const StatisticsReader&) = delete;
  StatisticsReader& operator=(const StatisticsReader&) = delete;

  // Reads the records added to the transfer log at `path` since the last pass. A period
  // other than the last one starts over from the beginning of the file.
  void refresh(const std::string& path, int period, std::time_t now);
  // The same from wherever `source` reads the records (unreadBytes() stays 0).
  void refresh(const TransferRecordSource& source, int period, std::time_t now);

  int period() const { return period_; }
  const ServerStats& stats() const { return stats_; }
  // Transfers of the period, newest first.
  const std::deque<TransferRow>& rows() const { return rows_; }
  // The cursor (for a file: the offset) up to which whole records have been read.
  std::uint64_t offset() const { return offset_; }
  // Bytes at the end of the file, as the last pass saw it, that are not a whole record: a
  // record still being written, or a torn tail that the next start of the server keeps
  // aside and cuts off. Nothing of them is counted.
  std::uint64_t unreadBytes() const { return size_ > offset_ ? size_ - offset_ : 0; }

 private:
  // Counts one record when it falls in the period.
  void count(const TransferRecord& record, const std::tm& now);

  int period_ = kPeriodNone;
  ServerStats stats_;
  std::deque<TransferRow> rows_;
  std::uint64_t offset_ = 0;
  std::uint64_t size_ = 0;  // of the file at the last pass
};

// Whether a record dated `record` falls in `period` as seen at `now` (both local times).
// The week runs from Sunday to today.
bool isInPeriod(int period, const std::tm& now, const std::tm& record);

// "%.2f KB", "%.2f MB" above 1048575 bytes, "%.2f GB" above 1073741823 bytes.
std::string sizeText(std::uint64_t bytes);

}  // namespace vemo
