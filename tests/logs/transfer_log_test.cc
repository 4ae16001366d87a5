// Transfer log: the byte layout of every record type and when nothing is written.
#include "logs/transfer_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "logs/statistics.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Renders bytes as lowercase two-digit hex separated by spaces, so a mismatch shows which byte
// differs. The cast to unsigned char keeps b >> 4 within 0..15 for high bytes.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// `size` is the number of bytes the append must add, and `expected` is their hex.
struct RecordCase {
  const char* label;
  std::uint32_t type;
  std::string user;
  std::string file;
  std::uint64_t bytes;
  size_t size;
  const char* expected;
};

class TransferLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.SetString(kSettingBinLogPath, path_, false);
    settings_.SetBool(kSettingTextLogEnabled, false, true);  // does not matter here
  }
  test::TempDir dir_;
  const std::string path_ = dir_.file("VemoFTP.binlog");
  SettingsStore settings_;
  TransferLog transferLog_{settings_};
};

TEST_F(TransferLogTest, RecordLayouts) {
  constexpr std::time_t kWhen = 0x65E6B68D;
  // A connection writes 8 bytes whatever names and count it is given. The upload passes
  // 0x100000005 and must store only the low 32 bits, 5. The 3-byte name with a NUL grows to 6
  // bytes, since the NUL is kept as the text \x00. Type 3 must write nothing.
  const RecordCase cases[] = {
      {"connection", kRecordConnection, "ignored", "ignored", 7, 8, "8d b6 e6 65 00 00 00 00"},
      {"login", kRecordLogin, "anna", "", 0, 17,
       "8d b6 e6 65 01 00 00 00 04 00 00 00 61 6e 6e 61 00"},
      {"failed login, empty name", kRecordLoginFailed, "", "", 0, 13,
       "8d b6 e6 65 02 00 00 00 00 00 00 00 00"},
      {"download", kRecordDownload, "anna", "a.txt", 1234, 31,
       "8d b6 e6 65 08 00 00 00 04 00 00 00 61 6e 6e 61 00 05 00 00 00 61 2e 74 78 74 00 d2 04 00 "
       "00"},
      {"upload keeps the low 32 bits", kRecordUpload, "b", "c", 0x100000005ULL, 24,
       "8d b6 e6 65 09 00 00 00 01 00 00 00 62 00 01 00 00 00 63 00 05 00 00 00"},
      {"a NUL inside a name is kept as text", kRecordLogin, std::string("r\0x", 3), "", 0, 19,
       "8d b6 e6 65 01 00 00 00 06 00 00 00 72 5c 78 30 30 78 00"},
      {"unknown type", 3, "anna", "a.txt", 1, 0, ""},
  };
  // `total` is the offset where the next case's bytes start, so each case reads only what its own
  // append added.
  std::uint64_t total = 0;
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.label);
    transferLog_.appendAt(kWhen, c.type, c.user, c.file, c.bytes);
    const std::string written = readFileFrom(path_, total);
    EXPECT_EQ(written.size(), c.size);
    EXPECT_EQ(hex(written), c.expected);
    total += written.size();
  }
}

TEST_F(TransferLogTest, StampsTheCurrentTimeAndDropsWithoutAPath) {
  const std::time_t before = std::time(nullptr);
  transferLog_.append(kRecordConnection);
  const std::time_t after = std::time(nullptr);
  const std::string written = readFileFrom(path_, 0);
  ASSERT_EQ(written.size(), 8u);
  std::uint32_t stamp = 0;
  // Reads the first four bytes as a little-endian number, starting from the most significant byte
  // at index 3, so the stamp must lie between the two clock readings taken around the append.
  for (int i = 3; i >= 0; --i) {
    stamp = (stamp << 8) | static_cast<unsigned char>(written[static_cast<size_t>(i)]);
  }
  EXPECT_GE(static_cast<std::time_t>(stamp), before);
  EXPECT_LE(static_cast<std::time_t>(stamp), after);

  // An empty path and a path naming a folder each drop the record, so the file still holds only
  // the first 8 bytes.
  settings_.SetString(kSettingBinLogPath, "", false);
  transferLog_.append(kRecordConnection);
  settings_.SetString(kSettingBinLogPath, dir_.path(), false);
  transferLog_.append(kRecordConnection);
  EXPECT_EQ(readFileFrom(path_, 0).size(), 8u);
}

// The files beside the log whose names begin with the log's name and `tag`.
std::vector<std::string> filesBeside(const std::string& path, const std::string& tag) {
  std::vector<std::string> found;
  const std::filesystem::path log(path);
  for (const auto& entry : std::filesystem::directory_iterator(log.parent_path())) {
    const std::string name = entry.path().filename().string();
    // rfind with start position 0 can only match at the start, so this is a prefix test on the
    // file name.
    if (name.rfind(log.filename().string() + tag, 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

TEST_F(TransferLogTest, ATornTailIsKeptAsideAndCutOffBeforeAnythingIsAppended) {
  constexpr std::time_t kWhen = 0x65E6B68D;
  // `whole` is two complete records, and each case adds a tail after them that is not a whole
  // record.
  const std::string whole = transferRecordBytes(kWhen, kRecordConnection, "", "", 0) +
                            transferRecordBytes(kWhen, kRecordLogin, "anna", "", 0);
  const std::string download = transferRecordBytes(kWhen, kRecordDownload, "anna", "a.txt", 9);
  struct Case {
    const char* label;
    std::string tail;
  } cases[] = {
      {"five garbage bytes", std::string("\x01\x02\x03\x04\x05", 5)},
      {"half a record", download.substr(0, download.size() / 2)},
      {"a length beyond the end",
       download.substr(0, 8) + std::string("\xff\xff\xff\x7f", 4) + "ann"},
  };
  settings_.SetBool(kSettingTextLogEnabled, true, true);
  settings_.SetString(kSettingLogPath, dir_.file("VemoFTP.log"), true);
  ServerLog log(settings_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Files kept aside by earlier cases are removed, so exactly one must be found afterwards.
    for (const std::string& old : filesBeside(path_, ".torn-")) {
      std::filesystem::remove(old);
    }
    ASSERT_TRUE(writeWholeFile(path_, whole + c.tail));
    // The repair must cut the log back to `whole`, move the tail byte for byte into one ".torn-"
    // file beside it, and name that file in the text log.
    transferLog_.repairTornTail(log, kWhen);
    EXPECT_EQ(readFileFrom(path_, 0), whole);
    const std::vector<std::string> aside = filesBeside(path_, ".torn-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFileFrom(aside[0], 0), c.tail);
    // The text log was enabled above so this check can find the kept-aside path in it.
    EXPECT_NE(readFileFrom(dir_.file("VemoFTP.log"), 0).find(aside[0]), std::string::npos);

    // What is appended afterwards is read: it starts where a record starts.
    transferLog_.appendAt(kWhen, kRecordUpload, "anna", "up.bin", 5);
    StatisticsReader reader;
    reader.refresh(path_, kPeriodAll, kWhen);
    EXPECT_EQ(reader.stats().filesReceived, 1u);
    EXPECT_EQ(reader.stats().connections, 1u);
    EXPECT_EQ(reader.unreadBytes(), 0u);
  }

  // A log of whole records, an empty one and a missing one are left as they are.
  for (const std::string& content : {whole, std::string()}) {
    // Whole records and an empty file have no torn tail, so the content must stay as it is and no
    // file is kept aside.
    ASSERT_TRUE(writeWholeFile(path_, content));
    for (const std::string& old : filesBeside(path_, ".torn-")) {
      std::filesystem::remove(old);
    }
    transferLog_.repairTornTail(log, kWhen);
    EXPECT_EQ(readFileFrom(path_, 0), content);
    EXPECT_TRUE(filesBeside(path_, ".torn-").empty());
  }
  std::filesystem::remove(path_);
  // A missing log must not be created by the repair.
  transferLog_.repairTornTail(log, kWhen);
  EXPECT_FALSE(pathExists(path_));
}

// Without a repair, the reader stops after the 8-byte connection, counts none of the 5 junk bytes
// and reports them as unread.
TEST_F(TransferLogTest, TheReaderFindsATornTailAndCountsNothingOfIt) {
  constexpr std::time_t kWhen = 0x65E6B68D;
  ASSERT_TRUE(writeWholeFile(path_, transferRecordBytes(kWhen, kRecordConnection, "", "", 0) +
                                        std::string("\x01\x02\x03\x04\x05", 5)));
  StatisticsReader reader;
  reader.refresh(path_, kPeriodAll, kWhen);
  EXPECT_EQ(reader.stats().connections, 1u);
  EXPECT_EQ(reader.offset(), 8u);
  EXPECT_EQ(reader.unreadBytes(), 5u);
}

// The one reader behind the statistics, the start-up scan and the account totals: each
// whole record once, in order, decoded; a record longer than a read chunk held whole; from
// a record's start; and never past the end the caller took, nor into a torn tail.
TEST_F(TransferLogTest, TheRecordReaderHandsOnWholeRecordsUpToTheEnd) {
  constexpr std::time_t kWhen = 0x65E6B68D;
  // 3 MiB is longer than a read chunk, so this record must be held whole across several reads.
  const std::string longName(3 * 1024 * 1024, 'n');  // longer than a read chunk
  const std::string records[] = {
      transferRecordBytes(kWhen, kRecordConnection, "", "", 0),
      transferRecordBytes(kWhen + 1, kRecordLogin, "anna", "", 0),
      transferRecordBytes(kWhen + 2, kRecordDownload, "anna", longName, 0x1'0000'0005),
      transferRecordBytes(kWhen + 3, kRecordLoginFailed, "bob", "", 0),
      transferRecordBytes(kWhen + 4, kRecordUpload, "bob", "up.txt", 77),
  };
  std::string content;
  std::vector<std::uint64_t> starts;
  for (const std::string& record : records) {
    starts.push_back(content.size());
    content += record;
  }
  const std::uint64_t whole = content.size();
  // The three bytes after the whole records form a torn tail.
  ASSERT_TRUE(writeWholeFile(path_, content + std::string("\x09\x00\x00", 3)));

  std::vector<TransferRecord> seen;
  std::vector<std::string> userNames;  // the views live only during the call
  const auto collect = [&](std::string_view record) {
    seen.push_back(decodeTransferRecord(record));
    userNames.emplace_back(seen.back().userName);
    // For each whole record handed on, transferRecordSpan gives exactly its length.
    EXPECT_EQ(transferRecordSpan(record), record.size());
  };
  // The end passed in includes the torn tail, yet the result is `whole`. The returned offset is
  // where the next read should start, which is never inside a partial record.
  EXPECT_EQ(readTransferRecords(path_, 0, whole + 3, collect), whole);
  ASSERT_EQ(seen.size(), 5u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].time, kWhen + static_cast<std::time_t>(i)) << i;
  }
  EXPECT_EQ(seen[0].type, kRecordConnection);
  EXPECT_EQ(userNames, (std::vector<std::string>{"", "anna", "anna", "bob", "bob"}));
  EXPECT_EQ(seen[2].type, kRecordDownload);
  // The count 0x1'0000'0005 is stored as its low 32 bits.
  EXPECT_EQ(seen[2].bytes, 5u);  // the low 32 bits
  EXPECT_EQ(seen[4].type, kRecordUpload);
  EXPECT_EQ(seen[4].bytes, 77u);

  // From the third record to an end inside the fifth: the third and fourth only.
  seen.clear();
  userNames.clear();
  // The end falls inside the fifth record, so reading stops at its start, starts[4].
  EXPECT_EQ(readTransferRecords(path_, starts[2], whole - 1, collect), starts[4]);
  EXPECT_EQ(userNames, (std::vector<std::string>{"anna", "bob"}));
  // Nothing to read, and a file that is not there.
  EXPECT_EQ(readTransferRecords(path_, starts[1], starts[1], collect), starts[1]);
  EXPECT_EQ(readTransferRecords(dir_.file("missing"), 0, 100, collect), 0u);
  // Still two: neither call above handed on a record.
  EXPECT_EQ(seen.size(), 2u);

  // The users of the reader see the same records.
  EXPECT_EQ(scanTransferLog(path_).wholeRecords, whole);
  // With a default mark, the totals give 2 records and each user's transfer bytes, with anna's
  // download cut to its low 32 bits.
  const TransfersAfterMark totals = transfersAfterMark(path_, TransferLogMark{});
  EXPECT_EQ(totals.records, 2u);
  EXPECT_EQ(totals.byUser.at("anna").downloaded, 5u);
  EXPECT_EQ(totals.byUser.at("bob").uploaded, 77u);
}

}  // namespace
}  // namespace vemo
