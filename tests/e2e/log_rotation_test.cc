// The transfer log rotated while several sessions upload and download: every transfer is
// recorded once, the statistics (read as the window reads them, pass after pass) come out
// as without rotation, every file is whole records, and a start after a crash adds the
// transfers since the last save from the rotated files.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "e2e/transfer_fixture.h"
#include "logs/statistics.h"
#include "logs/transfer_log.h"
#include "store/file_store.h"
#include "store/store_records.h"

namespace vemo {
namespace {

using test::FtpClient;
using test::kTransferOk;
using test::patternBytes;

class LogRotationTest : public test::TransferFixture {};

TEST_F(LogRotationTest, TransfersDuringRotationsAreRecordedOnceAndCountedAsWithout) {
  constexpr int kSessions = 4;
  constexpr int kEach = 12;
  const std::string binlog = install_.file("VemoFTP.binlog");
  settings().SetInt(kSettingTransferLogMaxSize, 1, false);  // a rotation every ~30 records
  settings().SetInt(kSettingTransferLogKeep, 1000, false);
  ASSERT_TRUE(core_->saveAccounts());  // the mark a start after a crash counts from

  // std::regex fills the locale's narrowing cache while it compiles a pattern: compiling the
  // passive reply's pattern here first keeps the sessions' threads from filling it at once.
  test::passivePort("");
  std::atomic<int> running{kSessions};
  std::vector<std::thread> sessions;
  std::uint64_t bytesEach[kSessions] = {};
  for (int s = 0; s < kSessions; ++s) {
    sessions.emplace_back([&, s] {
      FtpClient client = loggedIn();
      client.command("TYPE I");
      for (int j = 0; j < kEach; ++j) {
        const std::string name = "s" + std::to_string(s) + "-" + std::to_string(j) + ".bin";
        const std::string payload = patternBytes(static_cast<std::size_t>(1000 * s + j + 1));
        EXPECT_EQ(upload(client, "STOR " + name, payload).final, kTransferOk) << name;
        EXPECT_EQ(download(client, "RETR " + name).final, kTransferOk) << name;
        bytesEach[s] += payload.size();
      }
      client.command("QUIT");
      --running;
    });
  }
  // The statistics page's way: one pass after another while the log rotates under it.
  StatisticsReader live;
  while (running.load() > 0) {
    live.refresh(recordsOf(core_->store()), kPeriodAll, std::time(nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (std::thread& session : sessions) {
    session.join();
  }
  std::uint64_t bytes = 0;
  for (const std::uint64_t each : bytesEach) {
    bytes += each;
  }
  // The last records (the access lines come after the replies) are in once the totals are.
  ASSERT_TRUE(
      test::eventually([&] { return accounts().findAccount("anna")->bytesDownloaded() == bytes; }));
  live.refresh(recordsOf(core_->store()), kPeriodAll, std::time(nullptr));
  ASSERT_GE(rotatedLogNumbers(binlog).size(), 2u);

  StatisticsReader once;
  once.refresh(recordsOf(core_->store()), kPeriodAll, std::time(nullptr));
  for (const StatisticsReader* reader : {&live, &once}) {
    const ServerStats& stats = reader->stats();
    EXPECT_EQ(stats.connections, static_cast<std::uint64_t>(kSessions));
    EXPECT_EQ(stats.logins, static_cast<std::uint64_t>(kSessions));
    EXPECT_EQ(stats.filesReceived, static_cast<std::uint64_t>(kSessions * kEach));
    EXPECT_EQ(stats.filesSent, static_cast<std::uint64_t>(kSessions * kEach));
    EXPECT_EQ(stats.bytesUploaded, bytes);
    EXPECT_EQ(stats.bytesDownloaded, bytes);
    std::map<std::string, int> rows;
    for (const TransferRow& row : reader->rows()) {
      ++rows[(row.direction == TransferRow::Direction::kUpload ? "up " : "down ") + row.fileName];
    }
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(2 * kSessions * kEach));
    for (const auto& [row, count] : rows) {
      EXPECT_EQ(count, 1) << row;
    }
  }

  // Every file is whole records, as the reader of a single file takes them.
  std::vector<std::string> files = {binlog};
  for (const int number : rotatedLogNumbers(binlog)) {
    files.push_back(rotatedLogPath(binlog, number));
  }
  for (const std::string& file : files) {
    const TransferLogExtent extent = scanTransferLog(file);
    EXPECT_EQ(extent.wholeRecords, extent.size) << file;
    StatisticsReader single;
    single.refresh(file, kPeriodAll, std::time(nullptr));
    EXPECT_EQ(single.unreadBytes(), 0u) << file;
  }

  // A start after a crash: the accounts file holds the totals of before the transfers, and
  // the transfers after its mark are spread over the rotated files.
  FileStore restarted(settings(), core_->log(), false);
  const StoreLoad loaded = restarted.load();
  ASSERT_EQ(loaded.state, StoreState::kLoaded) << loaded.detail;
  bool found = false;
  for (const Account& account : loaded.contents.accounts) {
    if (account.name == "anna") {
      found = true;
      EXPECT_EQ(account.bytesUploaded(), bytes);
      EXPECT_EQ(account.bytesDownloaded(), bytes);
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vemo
