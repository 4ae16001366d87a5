// The PostgreSQL store's writer: the records and bans this server hands over, written
// from a thread of its own and retried with back-off while the database is away.
#include <algorithm>
#include <chrono>

#include "logs/transfer_log.h"
#include "store/postgres_connection.h"
#include "store/postgres_store.h"

namespace vemo {
namespace {

constexpr std::size_t kBatchRecords = 500;
constexpr int kLongestBackOffMs = 2000;
// Records are numbered by the database in the order they are committed: every writer
// takes this lock for its transaction, so a reader by id never skips one.
constexpr char kRecordsLockKey[] = "7361502";

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool isTransfer(std::uint32_t type) {
  return type == kRecordDownload || type == kRecordUpload;
}

}  // namespace

bool PostgresStore::writeBatch(pg::Connection& connection,
                               const std::vector<pg::QueuedRecord>& records,
                               pg::WriteFailure& failure) {
  pg::Transaction transaction(connection);
  std::string error;
  if (!transaction.begun() ||
      !connection.run("SELECT pg_advisory_xact_lock($1::bigint)", {kRecordsLockKey}, error)) {
    failure = pg::WriteFailure{error.empty() ? connection.error() : error, !connection.ok()};
    return false;
  }
  bool transfers = false;
  for (const pg::QueuedRecord& queued : records) {
    const StoreRecord& record = queued.record;
    const bool transfer = isTransfer(record.type);
    transfers = transfers || transfer;
    // The record and its addition to the totals in one statement: the totals grow only
    // when the record is new, so a record written again (after a lost answer, or from
    // the spill file of a run that ended) counts once.
    if (!connection.run(
            "WITH added AS (INSERT INTO vemo_records (node, sequence, time, type, user_name, "
            "file_name, bytes) VALUES ($1, $2::bigint, $3::bigint, $4::integer, "
            "decode($5, 'hex'), decode($6, 'hex'), $7::bigint) "
            "ON CONFLICT (node, sequence) DO NOTHING RETURNING type, bytes) "
            "UPDATE vemo_accounts SET "
            "downloaded = downloaded + CASE WHEN added.type = 8 THEN added.bytes ELSE 0 END, "
            "uploaded = uploaded + CASE WHEN added.type = 9 THEN added.bytes ELSE 0 END "
            "FROM added WHERE name = $8 AND added.type IN (8, 9)",
            {node_.id, std::to_string(queued.sequence), std::to_string(record.time),
             std::to_string(record.type), hex(record.userName), hex(record.fileName),
             std::to_string(record.bytes), transfer ? pg::Param(record.userName) : std::nullopt},
            error)) {
      failure = pg::WriteFailure{error, !connection.ok()};
      return false;
    }
  }
  if (transfers &&
      !connection.run("SELECT pg_notify($1, $2)", {pg::kTotalsChannel, node_.id}, error)) {
    failure = pg::WriteFailure{error, !connection.ok()};
    return false;
  }
  if (!transaction.commit(error)) {
    failure = pg::WriteFailure{error, !connection.ok()};
    return false;
  }
  return true;
}

bool PostgresStore::writeBan(pg::Connection& connection, const PendingBan& ban,
                             pg::WriteFailure& failure) {
  pg::Transaction transaction(connection);
  std::string error;
  const auto failed = [&] {
    failure = pg::WriteFailure{error.empty() ? connection.error() : error, !connection.ok()};
    return false;
  };
  const std::string expiry = std::to_string(ban.expiry);
  if (!transaction.begun() ||
      !connection.run("DELETE FROM vemo_bans WHERE expiry <> 0 AND expiry < $1::bigint",
                      {std::to_string(std::time(nullptr))}, error) ||
      !connection.run("INSERT INTO vemo_bans (address, expiry) VALUES ($1, $2::bigint) "
                      "ON CONFLICT (address) DO UPDATE SET expiry = CASE WHEN "
                      "vemo_bans.expiry = 0 OR EXCLUDED.expiry = 0 THEN 0 "
                      "ELSE greatest(vemo_bans.expiry, EXCLUDED.expiry) END",
                      {ban.ip, expiry}, error)) {
    return failed();
  }
  bool listed = false;
  if (ban.expiry == 0) {
    // For good: on the blacklist as well, which the others reload.
    const pg::Result added = connection.exec(
        "INSERT INTO vemo_blacklist (position, address) "
        "SELECT coalesce(max(position), -1) + 1, $1 FROM vemo_blacklist "
        "WHERE NOT EXISTS (SELECT 1 FROM vemo_blacklist WHERE address = $1)",
        {ban.ip});
    if (!added.ok()) {
      error = added.error();
      return failed();
    }
    listed = added.affected() == 1;
    if (listed &&
        (!connection.run("UPDATE vemo_revisions SET revision = revision + 1 "
                         "WHERE what = 'contents'",
                         {}, error) ||
         !connection.run("UPDATE vemo_revisions SET revision = (SELECT revision FROM "
                         "vemo_revisions WHERE what = 'contents') WHERE what = 'blacklist'",
                         {}, error) ||
         !connection.run("SELECT pg_notify($1, $2)", {pg::kContentsChannel, node_.id}, error))) {
      return failed();
    }
  }
  if (!connection.run("SELECT pg_notify($1, $2)",
                      {pg::kBanChannel, node_.id + " " + expiry + " " + ban.ip}, error) ||
      !transaction.commit(error)) {
    return failed();
  }
  return true;
}

bool PostgresStore::writeOneByOne(pg::Connection& connection,
                                  const std::vector<pg::QueuedRecord>& records,
                                  pg::WriteFailure& failure) {
  // The database refused the batch for its content: each record on its own, and one that
  // is refused by itself is left out (said in the log) rather than hold up all after it.
  for (const pg::QueuedRecord& record : records) {
    if (writeBatch(connection, {record}, failure)) {
      continue;
    }
    if (failure.lost) {
      return false;
    }
    if (options_.log) {
      options_.log("The store (PostgreSQL) refused a record, which is left out: " + failure.detail);
    }
  }
  return true;
}

void PostgresStore::writerRun() {
  int backOffMs = 100;
  while (writer_.IsRunning()) {
    std::vector<PendingBan> bans;
    {
      std::unique_lock guard(writerLock_);
      writerWake_.wait(guard, [this] { return writerWork_ || !writer_.IsRunning(); });
      writerWork_ = false;
      bans.swap(pendingBans_);
    }
    if (!writer_.IsRunning()) {
      break;
    }
    pg::WriteFailure failure;
    bool done = true;
    if (!writerConnection_ || !writerConnection_->stillOpen()) {
      writerConnection_ = std::make_unique<pg::Connection>(options_.conninfo);
      std::string error;
      if (!writerConnection_->ok() || !schemaReady(*writerConnection_, error)) {
        failure = pg::WriteFailure{error.empty() ? writerConnection_->error() : error,
                                   !writerConnection_->ok()};
        writerConnection_.reset();
        done = false;
      }
    }
    while (done && !bans.empty()) {
      if (!writeBan(*writerConnection_, bans.front(), failure)) {
        done = false;
        break;
      }
      bans.erase(bans.begin());
    }
    while (done && writer_.IsRunning()) {
      const pg::RecordQueue::Batch batch = queue_.peek(kBatchRecords);
      if (batch.records.empty()) {
        break;
      }
      // Written and dropped from the queue in one step for whoever adds the two up.
      std::lock_guard written(totalsLock_);
      if (!writeBatch(*writerConnection_, batch.records, failure) &&
          (failure.lost || !writeOneByOne(*writerConnection_, batch.records, failure))) {
        done = false;
        break;
      }
      queue_.drop(batch);
      reach_.back(queue_.size());
    }
    {
      std::unique_lock guard(writerLock_);
      pendingBans_.insert(pendingBans_.begin(), bans.begin(), bans.end());
      writerFailures_ += done ? 0 : 1;
    }
    if (done) {
      backOffMs = 100;
    } else if (failure.lost) {
      reach_.lost(failure.detail);
      writerConnection_.reset();
      // What waits in memory goes to disk until the database is back (only this thread
      // takes records off the queue, and it holds none now).
      if (!queue_.persistMemory() && options_.log) {
        options_.log(
            "The store (PostgreSQL) is away and records wait in memory: the spill file "
            "could not be written");
      }
    } else if (options_.log) {
      options_.log("The store (PostgreSQL) refused records: " + failure.detail);
    }
    writerProgress_.notify_all();
    if (!done) {
      std::unique_lock guard(writerLock_);
      writerWake_.wait_for(guard, std::chrono::milliseconds(backOffMs),
                           [this] { return !writer_.IsRunning(); });
      backOffMs = std::min(backOffMs * 2, kLongestBackOffMs);
      writerWork_ = true;  // try again
    }
  }
  writerConnection_.reset();
}

}  // namespace vemo
