// The database going away (kill -9 of PostgreSQL) while records are queued: nothing is
// lost, nothing counts twice, administrators' changes are refused meanwhile, and the log
// says it once when lost and once when back.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "postgres/postgres_fixture.h"
#include "store/postgres_queue.h"

namespace vemo::test {
namespace {

using PostgresOutageTest = PostgresFixture;

TEST_F(PostgresOutageTest, RecordsQueuedThroughAKillAreWrittenOnce) {
  TempDir folder;
  // A small memory bound, so that the outage spills to the file.
  auto store = makeStore(folder, 20);
  StandaloneAccounts accounts;
  ASSERT_NE(store->load().state, StoreState::kUnreachable);
  accounts.list.replaceAccounts({account("alice", "pw")});
  ASSERT_TRUE(store->save(accounts.list).ok);

  std::uint64_t expected = 0;
  std::atomic<int> counted{0};
  const auto transfers = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      store->record(transfer(kRecordDownload, "alice", static_cast<std::uint64_t>(i + 1)),
                    [&] { ++counted; });
      expected += static_cast<std::uint64_t>(i + 1);
    }
  };
  transfers(0, 50);
  ASSERT_TRUE(postgresCluster().killHard());
  transfers(50, 150);

  // A change by an administrator is refused, saying since when.
  accounts.list.replaceAccounts({account("alice", "new")});
  StoreResult refused;
  for (int attempt = 0; attempt < 50 && (refused = store->save(accounts.list)).ok; ++attempt) {
  }
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.detail.rfind("the store (PostgreSQL) cannot be reached since ", 0), 0u)
      << refused.detail;
  const StoreHealth away = store->health();
  EXPECT_FALSE(away.reachable);
  EXPECT_NE(away.unreachableSince, 0);
  EXPECT_GT(away.queued, 0u);
  EXPECT_FALSE(store->flush().ok);
  EXPECT_TRUE(std::filesystem::exists(folder.file("VemoFTP.pgqueue")));
  transfers(150, 160);

  ASSERT_TRUE(postgresCluster().start());
  const StoreResult flushed = store->flush();
  ASSERT_TRUE(flushed.ok) << flushed.detail;
  EXPECT_TRUE(store->health().reachable);
  EXPECT_EQ(counted.load(), 160);
  EXPECT_EQ(query("SELECT count(*) FROM vemo_records"), "160");
  EXPECT_EQ(query("SELECT count(DISTINCT sequence) FROM vemo_records"), "160");
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'alice'"),
            std::to_string(expected));
  EXPECT_EQ(query("SELECT sum(bytes) FROM vemo_records"), std::to_string(expected));
  EXPECT_FALSE(std::filesystem::exists(folder.file("VemoFTP.pgqueue")));

  int lost = 0;
  int back = 0;
  for (const std::string& line : logLines()) {
    lost += line.find("cannot be reached since") != std::string::npos;
    back += line.find("can be reached again") != std::string::npos;
  }
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(back, 1);
  // And changes go through again.
  const StoreResult saved = store->save(accounts.list);
  EXPECT_TRUE(saved.ok) << saved.detail;
}

TEST_F(PostgresOutageTest, AStoreStartedWhileTheDatabaseIsAwaySaysSo) {
  ASSERT_TRUE(postgresCluster().killHard());
  TempDir folder;
  auto store = makeStore(folder);
  const StoreLoad loaded = store->load();
  EXPECT_EQ(loaded.state, StoreState::kUnreachable);
  EXPECT_FALSE(loaded.detail.empty());
  EXPECT_FALSE(store->health().reachable);
  // No failure is counted across servers meanwhile: the server's own count decides.
  EXPECT_EQ(store->countFailure("192.0.2.1", 1800000000, 60), std::nullopt);
  store->record(transfer(kRecordUpload, "nobody", 5), {});
  ASSERT_TRUE(postgresCluster().start());
  EXPECT_TRUE(store->flush().ok);
  EXPECT_EQ(store->load().state, StoreState::kMissing);
  EXPECT_EQ(query("SELECT count(*) FROM vemo_records"), "1");
}

}  // namespace
}  // namespace vemo::test

namespace vemo::test {
namespace {

TEST_F(PostgresOutageTest, AStoreEndedWhileTheDatabaseIsAwayKeepsItsRecordsForTheNextStart) {
  TempDir folder;
  StandaloneAccounts accounts;
  accounts.list.replaceAccounts({account("alice", "pw")});
  {
    auto store = makeStore(folder);
    ASSERT_NE(store->load().state, StoreState::kUnreachable);
    ASSERT_TRUE(store->save(accounts.list).ok);
    ASSERT_TRUE(postgresCluster().killHard());
    for (int i = 0; i < 5; ++i) {
      store->record(transfer(kRecordDownload, "alice", 10), {});
    }
  }
  EXPECT_TRUE(std::filesystem::exists(folder.file("VemoFTP.pgqueue")));
  ASSERT_TRUE(postgresCluster().start());
  auto store = makeStore(folder);
  ASSERT_TRUE(store->flush().ok);
  EXPECT_EQ(query("SELECT count(*) || ' ' || sum(bytes) FROM vemo_records"), "5 50");
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'alice'"), "50");
}

// A server that crashes while the database is away: what it recorded meanwhile is on disk
// already, and the next start on that install folder writes it.
TEST_F(PostgresOutageTest, AServerCrashedWhileTheDatabaseIsAwayLosesNoRecord) {
  TempDir folder;
  TempDir crashed;  // the install folder as a crash leaves it
  StandaloneAccounts accounts;
  accounts.list.replaceAccounts({account("alice", "pw")});
  {
    auto store = makeStore(folder);
    ASSERT_NE(store->load().state, StoreState::kUnreachable);
    ASSERT_TRUE(store->save(accounts.list).ok);
    ASSERT_TRUE(postgresCluster().killHard());
    // Before and after the store has noticed.
    for (int i = 0; i < 5; ++i) {
      store->record(transfer(kRecordDownload, "alice", 10), {});
    }
    for (int wait = 0; wait < 250 && store->health().reachable; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(store->health().reachable);
    for (int i = 0; i < 5; ++i) {
      store->record(transfer(kRecordDownload, "alice", 10), {});
    }
    // The writer moves what it held in memory to disk as it notices; the rest went there.
    const auto onDisk = [&] {
      const std::string data = readFileFrom(folder.file("VemoFTP.pgqueue"), 0);
      std::size_t offset = 0;
      std::size_t records = 0;
      pg::QueuedRecord record;
      while (pg::decodeQueuedRecord(data, offset, record)) {
        ++records;
      }
      return records;
    };
    for (int wait = 0; wait < 250 && onDisk() < 10; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(onDisk(), 10u);
    for (const char* name : {"VemoFTP.pgqueue", "VemoFTP.node"}) {
      std::error_code error;
      std::filesystem::copy_file(folder.file(name), crashed.file(name), error);
      ASSERT_FALSE(error) << name << ": " << error.message();
    }
  }
  ASSERT_TRUE(postgresCluster().start());
  auto store = makeStore(crashed);
  ASSERT_TRUE(store->flush().ok);
  EXPECT_EQ(query("SELECT count(*) || ' ' || sum(bytes) FROM vemo_records"), "10 100");
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'alice'"), "100");
}

}  // namespace
}  // namespace vemo::test
