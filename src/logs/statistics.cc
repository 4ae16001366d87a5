// Statistics from the transfer log: incremental reading of whole records, the period
// test, and the size text.
#include "logs/statistics.h"

#include <cstdio>
#include <string_view>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/escaped_text.h"
#include "logs/server_log.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// tm_year counts from 1900. February has 29 days in a leap year: with 28, the Saturday
// before a week that began on Sunday 25 February 2024 would count as this week.
int daysInMonth(int tmYear, int month) {
  const int year = tmYear + 1900;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : kDaysInMonth[month];
}

std::tm localDate(std::time_t when) {
  return localTime(when);
}

}  // namespace

bool isInPeriod(int period, const std::tm& now, const std::tm& record) {
  const bool sameMonth = record.tm_year == now.tm_year && record.tm_mon == now.tm_mon;
  switch (period) {
    case kPeriodAll:
      return true;
    case kPeriodToday:
      return sameMonth && record.tm_mday == now.tm_mday;
    case kPeriodMonth:
      return sameMonth;
    case kPeriodWeek: {
      if (record.tm_wday > now.tm_wday) {
        return false;
      }
      if (sameMonth) {
        return record.tm_mday > now.tm_mday - 7;
      }
      if (now.tm_mday >= 7) {
        return false;
      }
      const int previousMonth = now.tm_mon == 0 ? 11 : now.tm_mon - 1;
      const int previousYear = now.tm_mon == 0 ? now.tm_year - 1 : now.tm_year;
      return record.tm_year == previousYear && record.tm_mon == previousMonth &&
             record.tm_mday > daysInMonth(previousYear, previousMonth) + now.tm_mday - 7;
    }
    default:
      return false;
  }
}

std::string sizeText(std::uint64_t bytes) {
  char buffer[64];
  const auto value = static_cast<double>(bytes);
  if (bytes > 1073741823u) {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", value / 1073741824.0);
  } else if (bytes > 1048575u) {
    std::snprintf(buffer, sizeof buffer, "%.2f MB", value / 1048576.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f KB", value / 1024.0);
  }
  return buffer;
}

void StatisticsReader::refresh(const std::string& path, int period, std::time_t now) {
  if (path.empty()) {
    refresh(TransferRecordSource(), period, now);
    size_ = 0;
    return;
  }
  // Read only up to where the file ends now; a writer may be appending meanwhile.
  const std::uint64_t size = fileSize(path);
  refresh(
      [&](std::uint64_t cursor, const std::function<void(const TransferRecord&)>& visit) {
        // Whole records only: a record still being written stays unread, and the offset
        // stays at its start so that the next pass reads it complete.
        return readTransferRecords(path, cursor, size, [&](std::string_view record) {
          visit(decodeTransferRecord(record));
        });
      },
      period, now);
  size_ = size;
}

void StatisticsReader::refresh(const TransferRecordSource& source, int period, std::time_t now) {
  if (period != period_) {
    period_ = period;
    stats_ = ServerStats{};
    rows_.clear();
    offset_ = 0;
  }
  size_ = 0;
  if (!source) {
    return;
  }
  const std::tm nowLocal = localDate(now);
  offset_ = source(offset_, [&](const TransferRecord& record) { count(record, nowLocal); });
}

void StatisticsReader::count(const TransferRecord& record, const std::tm& now) {
  if (!isInPeriod(period_, now, localDate(record.time))) {
    return;
  }
  switch (record.type) {
    case kRecordConnection:
      ++stats_.connections;
      break;
    case kRecordLogin:
      ++stats_.logins;
      break;
    case kRecordLoginFailed:
      ++stats_.failedLogins;
      break;
    case kRecordDownload:
    case kRecordUpload: {
      TransferRow row;
      // The rows are a text view: names from outside show their control bytes escaped.
      row.userName = escapedText(record.userName);
      row.fileName = escapedText(record.fileName);
      row.bytes = record.bytes;
      row.time = record.time;
      row.sizeText = sizeText(row.bytes);
      row.timeText = eventTimestamp(record.time);
      if (record.type == kRecordDownload) {
        row.direction = TransferRow::Direction::kDownload;
        stats_.bytesDownloaded += row.bytes;
        ++stats_.filesSent;
      } else {
        row.direction = TransferRow::Direction::kUpload;
        stats_.bytesUploaded += row.bytes;
        ++stats_.filesReceived;
      }
      rows_.push_front(std::move(row));
      break;
    }
    default:
      break;
  }
}

}  // namespace vemo
