// Statistics: the period test, size texts, and incremental reading of whole records.
#include "logs/statistics.h"

#include <gtest/gtest.h>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"
#include "zone.h"

namespace vemo {
namespace {

// Turns a calendar date into the broken-down local time of the instant test::localSeconds gives
// for it, in the zone the caller has set.
std::tm localDate(int year, int month, int day) {
  const std::time_t when = test::localSeconds(year, month, day);
  std::tm t{};
  ::localtime_r(&when, &t);
  return t;
}

// A label for tracing, the period constant, today's date and the record's date as year, month and
// day, and whether the record should count.
struct PeriodCase {
  const char* label;
  int period;
  int now[3];
  int record[3];
  bool in;
};

TEST(StatisticsPeriodTest, PeriodTable) {
  // The zone is fixed so the local dates do not depend on the machine's own zone.
  test::ScopedZone zone("UTC-3");
  // The cases show that a week runs from the latest Sunday through today. For Wednesday 2024-01-03
  // that is Sunday 2023-12-31, so Saturday the 30th is out, and when today is a Sunday only today
  // counts. Today must match the whole date, and month must match both month and year.
  const PeriodCase cases[] = {
      // Wednesday 2024-01-03: the week began on Sunday 2023-12-31.
      {"week: Monday the 1st", kPeriodWeek, {2024, 1, 3}, {2024, 1, 1}, true},
      {"week: today", kPeriodWeek, {2024, 1, 3}, {2024, 1, 3}, true},
      {"week: Sunday, last of previous month", kPeriodWeek, {2024, 1, 3}, {2023, 12, 31}, true},
      {"week: Saturday before", kPeriodWeek, {2024, 1, 3}, {2023, 12, 30}, false},
      {"week: a year before", kPeriodWeek, {2024, 1, 3}, {2022, 12, 31}, false},
      // Sunday 2024-03-10: only today.
      {"week: Sunday is today", kPeriodWeek, {2024, 3, 10}, {2024, 3, 10}, true},
      {"week: the day before Sunday", kPeriodWeek, {2024, 3, 10}, {2024, 3, 9}, false},
      {"week: the Monday before", kPeriodWeek, {2024, 3, 10}, {2024, 3, 4}, false},
      // Friday 2023-03-03 after a 28-day February: Sunday the 26th starts the week.
      {"week: Sunday in February", kPeriodWeek, {2023, 3, 3}, {2023, 2, 26}, true},
      {"week: Saturday in February", kPeriodWeek, {2023, 3, 3}, {2023, 2, 25}, false},
      // Saturday 2024-03-02 after a 29-day February: Sunday the 25th starts the week.
      {"week: Sunday in leap February", kPeriodWeek, {2024, 3, 2}, {2024, 2, 25}, true},
      {"week: Saturday in leap February", kPeriodWeek, {2024, 3, 2}, {2024, 2, 24}, false},
      // Saturday 2024-06-15: Sunday the 9th to today.
      {"week: Sunday the 9th", kPeriodWeek, {2024, 6, 15}, {2024, 6, 9}, true},
      {"week: Saturday the 8th", kPeriodWeek, {2024, 6, 15}, {2024, 6, 8}, false},
      {"today: same day", kPeriodToday, {2024, 3, 10}, {2024, 3, 10}, true},
      {"today: day before", kPeriodToday, {2024, 3, 10}, {2024, 3, 9}, false},
      {"today: a month before", kPeriodToday, {2024, 3, 10}, {2024, 2, 10}, false},
      {"today: a year before", kPeriodToday, {2024, 3, 10}, {2023, 3, 10}, false},
      {"month: first day", kPeriodMonth, {2024, 3, 10}, {2024, 3, 1}, true},
      {"month: previous month", kPeriodMonth, {2024, 3, 10}, {2024, 2, 29}, false},
      {"month: a year before", kPeriodMonth, {2024, 3, 10}, {2023, 3, 10}, false},
      {"all: long ago", kPeriodAll, {2024, 3, 10}, {1990, 1, 1}, true},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each side is converted through localDate, so both go through the same zone.
    EXPECT_EQ(isInPeriod(c.period, localDate(c.now[0], c.now[1], c.now[2]),
                         localDate(c.record[0], c.record[1], c.record[2])),
              c.in);
  }
}

// Sizes are divided by 1024 and shown with two decimals, moving to MB at 1024^2 and to GB at
// 1024^3. For example, 500 / 1024 = 0.488 shows as 0.49 KB, and 1048575, one byte short of 1 MiB,
// stays in KB as 1024.00.
TEST(StatisticsSizeTest, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 KB"},          {500, "0.49 KB"},           {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},    {1073741823, "1024.00 MB"}, {1073741824, "1.00 GB"},
      {6442450944, "6.00 GB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(sizeText(bytes), text) << bytes;
  }
}

class StatisticsReaderTest : public ::testing::Test {
 protected:
  // The binary log path points at the temp file, which transferLog_ writes and each reader is
  // given.
  void SetUp() override { settings_.SetString(kSettingBinLogPath, path_, false); }

  // zone_ is declared before the time members, so it is constructed before now_, today_ and
  // lastMonth_ are computed.
  test::ScopedZone zone_{"UTC0"};
  test::TempDir dir_;
  const std::string path_ = dir_.file("VemoFTP.binlog");
  // now_ is 15:00 on the Wednesday, today_ is earlier that same day and lastMonth_ is in February,
  // so the today, week and month periods each split the records.
  const std::time_t now_ = test::localSeconds(2024, 3, 13, 15);  // a Wednesday
  const std::time_t today_ = test::localSeconds(2024, 3, 13, 9, 30, 5);
  const std::time_t lastMonth_ = test::localSeconds(2024, 2, 20);
  SettingsStore settings_;
  TransferLog transferLog_{settings_};
};

TEST_F(StatisticsReaderTest, IncrementalPassesAndPeriodChanges) {
  transferLog_.appendAt(lastMonth_, kRecordConnection);
  transferLog_.appendAt(lastMonth_, kRecordLoginFailed, "eve");
  transferLog_.appendAt(lastMonth_, kRecordDownload, "anna", "old.txt", 100);
  transferLog_.appendAt(today_, kRecordConnection);
  transferLog_.appendAt(today_, kRecordLogin, "anna");
  transferLog_.appendAt(today_, kRecordUpload, "anna", "new.bin", 2048);

  StatisticsReader reader;
  // With kPeriodAll all six records count: two connections, one login, one failed login, one
  // download of 100 bytes and one upload of 2048 bytes.
  reader.refresh(path_, kPeriodAll, now_);
  EXPECT_EQ(reader.stats().connections, 2u);
  EXPECT_EQ(reader.stats().logins, 1u);
  EXPECT_EQ(reader.stats().failedLogins, 1u);
  EXPECT_EQ(reader.stats().bytesDownloaded, 100u);
  EXPECT_EQ(reader.stats().filesSent, 1u);
  EXPECT_EQ(reader.stats().bytesUploaded, 2048u);
  EXPECT_EQ(reader.stats().filesReceived, 1u);
  // Only the download and the upload become rows, with the newest first.
  ASSERT_EQ(reader.rows().size(), 2u);
  const TransferRow& newest = reader.rows().front();
  EXPECT_EQ(newest.direction, TransferRow::Direction::kUpload);
  EXPECT_EQ(newest.userName, "anna");
  EXPECT_EQ(newest.fileName, "new.bin");
  // 2048 / 1024 = 2.00 KB.
  EXPECT_EQ(newest.sizeText, "2.00 KB");
  EXPECT_EQ(newest.timeText, "Wed, 13 Mar 2024 09:30:05");
  EXPECT_EQ(reader.rows().back().fileName, "old.txt");
  // After a pass, the offset reaches the end of the file, and the next refresh with the same
  // period continues from there.
  EXPECT_EQ(reader.offset(), fileSize(path_));

  // Nothing new: nothing changes. New records: only they are read.
  reader.refresh(path_, kPeriodAll, now_);
  EXPECT_EQ(reader.stats().connections, 2u);
  // Each count is the largest 32-bit value, so two of them added to 100 pass 4 GiB, and the totals
  // must not wrap at 32 bits.
  transferLog_.appendAt(today_, kRecordDownload, "bob", "b.iso", 0xFFFFFFFFu);
  transferLog_.appendAt(today_, kRecordDownload, "bob", "c.iso", 0xFFFFFFFFu);
  reader.refresh(path_, kPeriodAll, now_);
  EXPECT_EQ(reader.stats().filesSent, 3u);
  EXPECT_EQ(reader.stats().bytesDownloaded, 100u + 2 * 0xFFFFFFFFull);  // past 4 GiB
  EXPECT_EQ(reader.rows().size(), 4u);
  EXPECT_EQ(reader.rows().front().fileName, "c.iso");

  // Another period starts again from the start of the file.
  reader.refresh(path_, kPeriodToday, now_);
  EXPECT_EQ(reader.stats().connections, 1u);
  EXPECT_EQ(reader.stats().failedLogins, 0u);
  EXPECT_EQ(reader.stats().filesSent, 2u);
  EXPECT_EQ(reader.rows().size(), 3u);
  reader.refresh(path_, kPeriodMonth, now_);
  EXPECT_EQ(reader.rows().size(), 3u);
  reader.refresh(path_, kPeriodAll, now_);
  EXPECT_EQ(reader.stats().connections, 2u);
  EXPECT_EQ(reader.rows().size(), 4u);
}

TEST_F(StatisticsReaderTest, RecordStillBeingWrittenIsReadOnceWhole) {
  transferLog_.appendAt(today_, kRecordConnection);
  const std::string download =
      transferRecordBytes(today_, kRecordDownload, "anna", "report.txt", 1234);
  const std::string login = transferRecordBytes(today_, kRecordLogin, "anna", "", 0);
  // Cut points inside the header, inside a length, inside a name and before the count.
  for (const size_t cut : {size_t{3}, size_t{10}, size_t{14}, download.size() - 1}) {
    SCOPED_TRACE(cut);
    ASSERT_TRUE(writeWholeFile(path_, download.substr(0, cut)));
    StatisticsReader reader;
    reader.refresh(path_, kPeriodAll, now_);
    EXPECT_EQ(reader.stats().filesSent, 0u);
    EXPECT_EQ(reader.offset(), 0u);

    // This finishes the download and adds the first five bytes of the login, so the reader takes
    // the download and stops at its end.
    ASSERT_TRUE(appendToFile(path_, download.substr(cut) + login.substr(0, 5)));
    reader.refresh(path_, kPeriodAll, now_);
    EXPECT_EQ(reader.stats().filesSent, 1u);
    EXPECT_EQ(reader.stats().bytesDownloaded, 1234u);
    EXPECT_EQ(reader.offset(), download.size());

    // With the rest of the login, the next pass reads only the login, and the download is not
    // counted again.
    ASSERT_TRUE(appendToFile(path_, login.substr(5)));
    reader.refresh(path_, kPeriodAll, now_);
    EXPECT_EQ(reader.stats().filesSent, 1u);
    EXPECT_EQ(reader.stats().logins, 1u);
    EXPECT_EQ(reader.offset(), download.size() + login.size());
  }

  // A length that claims more than the file holds is never read past the end.
  ASSERT_TRUE(writeWholeFile(path_, transferRecordBytes(today_, kRecordConnection, "", "", 0) +
                                        login.substr(0, 8) + std::string("\xff\xff\xff\x7f", 4) +
                                        "anna"));
  StatisticsReader reader;
  reader.refresh(path_, kPeriodAll, now_);
  EXPECT_EQ(reader.stats().connections, 1u);
  // The reader stops after the 8-byte connection record and does not follow the oversized length.
  EXPECT_EQ(reader.offset(), 8u);
}

TEST_F(StatisticsReaderTest, RowsShowControlBytesInNamesAsText) {
  transferLog_.appendAt(today_, kRecordUpload, "ev\re", "a\nb.txt", 1);
  transferLog_.appendAt(today_, kRecordDownload, "anna", "\x1b[2Jx\ty", 2);
  StatisticsReader reader;
  reader.refresh(path_, kPeriodAll, now_);
  ASSERT_EQ(reader.rows().size(), 2u);
  // rows().back() is the older upload. Its CR and LF are shown as text, as in escapedText.
  EXPECT_EQ(reader.rows().back().userName, "ev\\re");
  EXPECT_EQ(reader.rows().back().fileName, "a\\nb.txt");
  // The escape byte and the tab in the newer download's name become \x1b and \x09.
  EXPECT_EQ(reader.rows().front().fileName, "\\x1b[2Jx\\x09y");
}

TEST_F(StatisticsReaderTest, LongFileAndLongNamesAcrossReadChunks) {
  // 40 names of over 70000 bytes each make records that cross the reader's chunk boundaries.
  const std::string longName(70000, 'n');
  std::string data;
  for (int i = 0; i < 40; ++i) {
    data += transferRecordBytes(today_, kRecordUpload, "u", longName + std::to_string(i), 1);
  }
  ASSERT_TRUE(writeWholeFile(path_, data));  // about 2.7 MiB
  StatisticsReader reader;
  // today_ lies within the week of now_, so the week period counts all 40 records.
  reader.refresh(path_, kPeriodWeek, now_);
  EXPECT_EQ(reader.stats().filesReceived, 40u);
  ASSERT_EQ(reader.rows().size(), 40u);
  EXPECT_EQ(reader.rows().front().fileName, longName + "39");
  EXPECT_EQ(reader.offset(), data.size());
}

}  // namespace
}  // namespace vemo
