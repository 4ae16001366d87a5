// Transfer log rotation by size: every record kept once across the renames, readers that
// go on where they stopped, the files past the count dropped unless the saved totals still
// need them, and the totals after a crash counted over the rotated files.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

class TransferLogRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.SetString(kSettingBinLogPath, path_, false);
    settings_.SetInt(kSettingTransferLogMaxSize, 1, false);  // 1 KiB: a rotation every ~40
    settings_.SetInt(kSettingTransferLogKeep, 1000, false);
  }

  // Appends logins named u0, u1, ... from `first` on.
  void appendLogins(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      transferLog_.appendAt(1000 + i, kRecordLogin, "u" + std::to_string(i));
    }
  }

  // The user names of the records from `cursor` on; the cursor moves past them.
  std::vector<std::string> namesFrom(std::uint64_t& cursor) {
    std::vector<std::string> names;
    cursor = transferLog_.visitRecords(cursor, [&](std::string_view record) {
      names.emplace_back(decodeTransferRecord(record).userName);
    });
    return names;
  }

  static std::vector<std::string> namesOf(int first, int count) {
    std::vector<std::string> names;
    for (int i = first; i < first + count; ++i) {
      names.push_back("u" + std::to_string(i));
    }
    return names;
  }

  test::TempDir dir_;
  const std::string path_ = dir_.file("VemoFTP.binlog");
  SettingsStore settings_;
  TransferLog transferLog_{settings_};
};

TEST_F(TransferLogRotationTest, EveryRecordStaysOnceInWholeFilesAndReadersGoOnWhereTheyStopped) {
  std::uint64_t cursor = 0;
  std::vector<std::string> seen;
  // Read between batches, so that rotations happen between a reader's passes.
  for (int batch = 0; batch < 5; ++batch) {
    appendLogins(batch * 80, 80);
    const std::vector<std::string> names = namesFrom(cursor);
    seen.insert(seen.end(), names.begin(), names.end());
  }
  EXPECT_EQ(seen, namesOf(0, 5 * 80));
  std::uint64_t fromStart = 0;
  EXPECT_EQ(namesFrom(fromStart), namesOf(0, 5 * 80));
  EXPECT_EQ(fromStart, cursor);

  const std::vector<int> numbers = rotatedLogNumbers(path_);
  ASSERT_GE(numbers.size(), 4u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), static_cast<int>(numbers.size()));
  std::vector<std::string> files = {path_};
  for (const int number : numbers) {
    files.push_back(rotatedLogPath(path_, number));
  }
  for (const std::string& file : files) {
    const TransferLogExtent extent = scanTransferLog(file);
    EXPECT_GT(extent.size, 0u) << file;
    EXPECT_LE(extent.size, 1024u) << file;
    EXPECT_EQ(extent.wholeRecords, extent.size) << file;
  }
}

TEST_F(TransferLogRotationTest, FilesPastTheCountAreDroppedAndReadersSkipTheirRecords) {
  settings_.SetInt(kSettingTransferLogKeep, 2, false);
  std::uint64_t cursor = 0;
  appendLogins(0, 10);
  EXPECT_EQ(namesFrom(cursor), namesOf(0, 10));
  appendLogins(10, 300);
  EXPECT_EQ(rotatedLogNumbers(path_), (std::vector<int>{1, 2}));
  // The reader lost what was dropped, and reads on from the oldest record kept, each once.
  const std::vector<std::string> names = namesFrom(cursor);
  ASSERT_FALSE(names.empty());
  const int oldest = std::stoi(names.front().substr(1));
  EXPECT_GT(oldest, 10);
  EXPECT_EQ(names, namesOf(oldest, 310 - oldest));
  appendLogins(310, 5);
  EXPECT_EQ(namesFrom(cursor), namesOf(310, 5));
}

TEST_F(TransferLogRotationTest, TheSavedMarksFileStaysUntilTheNextSaveAndTotalsCountFromIt) {
  settings_.SetInt(kSettingTransferLogKeep, 1, false);
  const auto transfer = [&](int i, std::uint64_t bytes) {
    transferLog_.appendCountedAt(2000 + i, kRecordUpload, "anna", "f" + std::to_string(i), bytes,
                                 [] {});
  };
  for (int i = 0; i < 10; ++i) {
    transfer(i, 1);
  }
  const std::optional<TransferLogMark> mark = transferLog_.markWhile([] {});
  ASSERT_TRUE(mark);
  transferLog_.markSaved();
  std::uint64_t after = 0;
  for (int i = 10; i < 200; ++i) {
    transfer(i, 10);
    after += 10;
  }
  // Several rotations past the one file to keep: the file of the mark and all newer stay.
  ASSERT_GT(rotatedLogNumbers(path_).size(), 2u);
  const TransfersAfterMark counted = transfersAfterMark(path_, *mark);
  EXPECT_TRUE(counted.markFound);
  EXPECT_EQ(counted.markIn, static_cast<int>(rotatedLogNumbers(path_).size()));
  EXPECT_EQ(counted.byUser.at("anna").uploaded, after);
  EXPECT_EQ(counted.records, 190u);

  // Saved again: the next rotation drops the old files down to the count.
  transferLog_.markWhile([] {});
  transferLog_.markSaved();
  for (int i = 200; i < 400; ++i) {  // until the log starts anew
    const std::uint64_t before = fileSize(path_);
    transfer(i, 1);
    if (fileSize(path_) < before) {
      break;
    }
  }
  EXPECT_EQ(rotatedLogNumbers(path_), (std::vector<int>{1}));
}

TEST_F(TransferLogRotationTest, AMarkInADroppedFileCountsEveryFileKept) {
  settings_.SetInt(kSettingTransferLogKeep, 2, false);
  appendLogins(0, 5);
  const TransferLogMark old = transferLogMarkOf(path_);  // never told to the log as saved
  std::uint64_t uploaded = 0;
  for (int i = 0; i < 300; ++i) {
    transferLog_.appendAt(3000 + i, kRecordUpload, "bob", "g", 3);
  }
  std::uint64_t cursor = 0;
  transferLog_.visitRecords(
      cursor, [&](std::string_view record) { uploaded += decodeTransferRecord(record).bytes; });
  const TransfersAfterMark counted = transfersAfterMark(path_, old);
  EXPECT_FALSE(counted.markFound);
  EXPECT_EQ(counted.byUser.at("bob").uploaded, uploaded);
}

TEST_F(TransferLogRotationTest, WritersAndAReaderAtOnceSeeEachRecordOnce) {
  constexpr int kWriters = 4;
  constexpr int kEach = 150;
  std::atomic<int> done{0};
  std::vector<std::string> seen;
  std::thread reader([&] {
    std::uint64_t cursor = 0;
    for (;;) {
      const bool last = done.load() == kWriters;
      const std::vector<std::string> names = namesFrom(cursor);
      seen.insert(seen.end(), names.begin(), names.end());
      if (last) {
        return;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      appendLogins(w * kEach, kEach);
      ++done;
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  reader.join();
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kEach));
  const std::set<std::string> unique(seen.begin(), seen.end());
  const std::vector<std::string> all = namesOf(0, kWriters * kEach);
  EXPECT_EQ(unique, std::set<std::string>(all.begin(), all.end()));
}

}  // namespace
}  // namespace vemo
