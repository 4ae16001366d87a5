// PostgresStore: the store on a PostgreSQL database that several servers share. Each
// server keeps its working copy in memory and hears of the others' changes within a
// second (LISTEN/NOTIFY); totals grow in the database by addition, each record once; the
// records queue (in memory, then on disk) while the database is away and are written
// when it is back. See store/store.h for the contract.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/postgres_contents.h"
#include "store/postgres_listener.h"
#include "store/postgres_node.h"
#include "store/postgres_queue.h"
#include "store/postgres_roll.h"
#include "store/store.h"
#include "threads/worker_thread.h"

namespace vemo {

class PostgresStore final : public Store, private pg::ListenerHost {
 public:
  struct Options {
    std::string conninfo;                              // a libpq connection string or URI
    std::string installFolder;                         // the node file and the spill file live here
    std::function<void(const std::string&)> log = {};  // the text log
    std::size_t memoryBound = 100000;                  // records queued in memory before they spill
    std::int32_t leaseSeconds = 15;  // the cluster's roll: how long a node's rows count
    std::int32_t renewSeconds = 5;   // and how often it renews them
  };

  explicit PostgresStore(Options options);
  ~PostgresStore() override;

  std::string kind() const override { return "postgresql"; }
  std::string where() const override;
  StoreLoad load() override;
  StoreResult save(AccountList& accounts) override;
  StoreResult replaceAll(const StoreContents& contents) override;
  void record(const StoreRecord& record, const std::function<void()>& count) override;
  std::uint64_t visitRecords(std::uint64_t cursor,
                             const std::function<void(const StoreRecord&)>& visit) override;
  StoreResult flush() override;
  std::optional<std::int32_t> countFailure(const std::string& ip, std::time_t now,
                                           std::int32_t spanSeconds) override;
  void publishBan(const std::string& ip, std::time_t expiry) override;
  void setListener(StoreListener* listener) override;
  StoreHealth health() override;
  std::optional<std::string> readWebAdmins(std::string& detail) override;
  StoreResult writeWebAdmins(const std::string& document) override;

  void joinCluster(const std::string& address, ClusterExecutor executor) override;
  void leaveCluster() override { roll_.leave(); }
  ClusterAnswer enterSession(std::uint32_t sessionId, const std::string& client,
                             std::int32_t maxUsers) override {
    return roll_.enter(sessionId, client, maxUsers);
  }
  ClusterAnswer claimLogin(std::uint32_t sessionId, const std::string& user,
                           const std::string& client, std::int32_t maxLogins,
                           std::int32_t maxLoginsPerIp) override {
    return roll_.claimLogin(sessionId, user, client, maxLogins, maxLoginsPerIp);
  }
  void releaseLogin(std::uint32_t sessionId) override { roll_.releaseLogin(sessionId); }
  void leaveSession(std::uint32_t sessionId) override { roll_.leaveSession(sessionId); }
  std::optional<ClusterPicture> clusterPicture() override { return roll_.picture(); }
  ClusterRequest requestOnSession(const std::string& node, std::uint32_t sessionId,
                                  const std::string& action) override {
    return roll_.request(node, sessionId, action);
  }

  std::string nodeId() const override { return node_.id; }

 private:
  struct PendingBan {
    std::string ip;
    std::time_t expiry = 0;
  };

  // The connection for calls from the core (syncLock_ held); null when it cannot be had.
  pg::Connection* syncConnection(std::string& error);
  bool schemaReady(pg::Connection& connection, std::string& error);
  void noteFailure(const pg::WriteFailure& failure);
  StoreResult refuse(const pg::WriteFailure& failure);
  // A write that found no connection: the error, or the refusal while the database is away.
  StoreResult noConnection(const std::string& error);
  bool writeBan(pg::Connection& connection, const PendingBan& ban, pg::WriteFailure& failure);
  bool writeBatch(pg::Connection& connection, const std::vector<pg::QueuedRecord>& records,
                  pg::WriteFailure& failure);
  bool writeOneByOne(pg::Connection& connection, const std::vector<pg::QueuedRecord>& records,
                     pg::WriteFailure& failure);
  void writerRun();
  void wakeWriter();
  // Hands the listener the whole picture as stored, plus what this node still queues.
  void tellContents(pg::Connection& connection);
  void tellTotals(pg::Connection& connection);
  // load() under the sync lock; `bans` gets the bans in force (to tell with no store lock).
  StoreLoad loadContents(std::vector<std::pair<std::string, std::time_t>>& bans);

  void listenerConnected(pg::Connection& connection) override;
  void listenerNotified(const std::vector<pg::Notification>& notifications,
                        pg::Connection& connection) override;
  void listenerLost(const std::string& detail) override;

  const Options options_;
  const pg::NodeIdentity node_;
  std::atomic<std::uint64_t> nextSequence_;
  pg::Reachability reach_;
  pg::RecordQueue queue_;
  pg::SessionRoll roll_;  // its own connections and lock; takes none of the locks below
  std::atomic<bool> schemaReady_{false};

  std::mutex syncLock_;  // guards sync_ and the calls made on it; before pictureLock_
  std::unique_ptr<pg::Connection> sync_;

  // Held while a batch of records is written and dropped from the queue, and while the
  // stored totals and the queued ones are read to be added up, so that none is counted
  // in both or in neither. Before RecordQueue::lock_.
  std::mutex totalsLock_;

  std::mutex pictureLock_;  // guards picture_ and reported_; a leaf
  pg::StoredPicture picture_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> reported_;  // totals last told

  // Held while the listener is called, so that setListener(null) waits for a call under
  // way; never taken under another of these locks.
  std::mutex listenerLock_;
  StoreListener* listener_ = nullptr;

  std::mutex writerLock_;  // guards pendingBans_, writerFailures_, the writer's wake-up
  std::condition_variable writerWake_;
  std::condition_variable writerProgress_;  // flush() waits on it
  std::vector<PendingBan> pendingBans_;
  std::uint64_t writerFailures_ = 0;  // attempts that failed, for flush()
  bool writerWork_ = false;
  std::unique_ptr<pg::Connection> writerConnection_;  // the writer thread's alone

  pg::NotificationListener listenerThread_;
  WorkerThread writer_;  // last: ends first
};

}  // namespace vemo
