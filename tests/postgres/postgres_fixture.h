// A fresh database on the test run's PostgreSQL cluster for each test, stores on it with
// install folders of their own, and a listener that records what the store tells.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/postgres_connection.h"
#include "store/postgres_store.h"
#include "support/postgres_cluster.h"
#include "support/standalone_accounts.h"
#include "support/temp_dir.h"

namespace vemo::test {

// What a store told its listener, in order.
class RecordingListener : public StoreListener {
 public:
  // Each callback appends under the lock and then wakes all waiters, so waitFor re-checks its
  // predicate after every event.
  void storeContentsChanged(const StoreContents& contents) override {
    std::lock_guard guard(lock_);
    contents_.push_back(contents);
    changed_.notify_all();
  }
  void storeTotalsChanged(const std::string& name, std::uint64_t downloaded,
                          std::uint64_t uploaded) override {
    std::lock_guard guard(lock_);
    totals_.push_back({name, downloaded, uploaded});
    changed_.notify_all();
  }
  void storeBanPlaced(const std::string& ip, std::time_t expiry) override {
    std::lock_guard guard(lock_);
    bans_.push_back({ip, expiry});
    changed_.notify_all();
  }

  // One storeTotalsChanged call: the account name and both byte counts as reported.
  struct Totals {
    std::string name;
    std::uint64_t downloaded = 0;
    std::uint64_t uploaded = 0;
  };
  struct Ban {
    std::string ip;
    std::time_t expiry = 0;
  };

  // Waits up to `timeout` until `done` holds over what was told.
  bool waitFor(
      std::chrono::milliseconds timeout,
      const std::function<bool(const std::vector<StoreContents>&, const std::vector<Totals>&,
                               const std::vector<Ban>&)>& done) {
    std::unique_lock guard(lock_);
    // wait_for with a predicate tests done before blocking, so a condition that already holds
    // returns true at once. It returns the predicate's final value, which is false on timeout.
    return changed_.wait_for(guard, timeout, [&] { return done(contents_, totals_, bans_); });
  }

 private:
  // Guards all three vectors, which the callbacks write and waitFor reads through done.
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<StoreContents> contents_;
  std::vector<Totals> totals_;
  std::vector<Ban> bans_;
};

class PostgresFixture : public ::testing::Test {
 protected:
  // Every test gets its own database from the shared cluster. An empty conninfo means creation
  // failed, and the cluster's error is printed with the failure.
  void SetUp() override {
    PostgresCluster& cluster = postgresCluster();
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    conninfo_ = cluster.createDatabase();
    ASSERT_FALSE(conninfo_.empty()) << cluster.error();
  }

  // A store as one server holds it, its install folder in `folder`.
  std::unique_ptr<PostgresStore> makeStore(const TempDir& folder,
                                           std::size_t memoryBound = 100000) {
    // The log sink appends each line under logLock_, because a store may log from threads other
    // than the test's. memoryBound is passed through unchanged.
    return std::make_unique<PostgresStore>(PostgresStore::Options{conninfo_, folder.path(),
                                                                  [this](const std::string& line) {
                                                                    std::lock_guard guard(logLock_);
                                                                    logLines_.push_back(line);
                                                                  },
                                                                  memoryBound});
  }

  // One value from the database, for checks behind the store's back.
  std::string query(const std::string& sql) {
    // Opens a separate connection for each call, independent of any store, and reads only row 0,
    // column 0 of the result.
    pg::Connection connection(conninfo_);
    const pg::Result result = connection.exec(sql);
    EXPECT_TRUE(result.ok()) << sql << ": " << result.error();
    return result.text(0, 0);
  }

  // Returns a copy under the lock, so a caller can iterate while stores keep logging.
  std::vector<std::string> logLines() {
    std::lock_guard guard(logLock_);
    return logLines_;
  }

  std::string conninfo_;
  std::mutex logLock_;
  std::vector<std::string> logLines_;
};

// Everything but name, password, folders and ratio keeps the Account constructor's defaults.
inline Account account(const std::string& name, const std::string& password,
                       std::vector<AccountDirectory> folders = {}, std::int32_t ratio = 0) {
  Account made(name);
  made.password = password;
  made.directories = std::move(folders);
  made.ratio = ratio;
  return made;
}

inline StoreRecord transfer(std::uint32_t type, const std::string& user, std::uint64_t bytes,
                            const std::string& file = "/f") {
  StoreRecord record;
  // A fixed time makes records differ only in type, user, file and byte count.
  record.time = 1700000000;
  record.type = type;
  record.userName = user;
  record.fileName = file;
  record.bytes = bytes;
  return record;
}

}  // namespace vemo::test
