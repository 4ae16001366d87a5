// The records waiting to be written to the PostgreSQL store: kept in memory up to a bound,
// past it appended to a spill file in the install folder (each record synced to disk), and
// handed to the writer in the order they came. A spill file left by an earlier run is
// replayed first; each record carries its own id, so one written twice counts once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace vemo::pg {

struct QueuedRecord {
  std::uint64_t sequence = 0;  // unique for this node, never reused
  StoreRecord record;
};

class RecordQueue {
 public:
  // Picks up what a spill file at `spillPath` still holds.
  RecordQueue(std::string spillPath, std::size_t memoryBound);
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // False only when the record had to go to the spill file and could not be written
  // there (then it is kept in memory past the bound rather than lost). `toDisk`: to the
  // spill file whatever the bound (while the database is away, so that a crash of this
  // server loses none of it).
  bool push(const QueuedRecord& record, bool toDisk = false);

  // The oldest records, at most `max`, left queued until drop().
  struct Batch {
    std::vector<QueuedRecord> records;
    bool fromSpill = false;
    std::uint64_t spillEnd = 0;  // where the batch ends in the spill file
  };
  Batch peek(std::size_t max);
  // The records of `batch` are written: forget them (and the spill file once read whole).
  void drop(const Batch& batch);

  // Moves the records held in memory to the spill file (a store going away while the
  // database cannot take them): the next start on this install folder writes them.
  // False when some could not be written there.
  bool persistMemory();

  std::uint64_t size();
  // Bytes (downloaded, uploaded) queued for each account, not yet written.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> pendingTotals();

 private:
  bool appendToSpill(const QueuedRecord& record);          // lock_ held
  void countPending(const StoreRecord& record, bool add);  // lock_ held

  const std::string spillPath_;
  const std::size_t memoryBound_;
  std::mutex lock_;  // guards everything below
  std::deque<QueuedRecord> memory_;
  // While the spill file holds unread records every new one goes there too, so that the
  // order stays that of arrival.
  bool spilling_ = false;
  std::uint64_t spillRead_ = 0;   // offset of the first unwritten record in the file
  std::uint64_t spillCount_ = 0;  // records in the file past spillRead_
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> pending_;
};

// The bytes of one record in the spill file, and back (false: not a whole record).
std::string encodeQueuedRecord(const QueuedRecord& record);
bool decodeQueuedRecord(const std::string& data, std::size_t& offset, QueuedRecord& record);

}  // namespace vemo::pg
