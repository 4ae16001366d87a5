// The cluster's roll on a PostgreSQL store: each node registers itself and its live
// sessions under a lease it renews; a node's rows count only while its lease runs, so the
// sessions of a node that died stop counting within the lease's bound. Admission and
// logins check the limits against every live node's sessions in one transaction under an
// advisory lock (one for MaxUsers, one per account name), so two nodes admitting at once
// cannot both pass. While the database is away the node's own counts decide; it writes
// its whole roll again once the database is back.
//
// A request on a session of another node (kick, ban) is a row that node carries out: it
// LISTENs for them on a connection of its own and answers in the row.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "store/store.h"
#include "threads/worker_thread.h"

namespace vemo::pg {

class Connection;
class Reachability;

class SessionRoll {
 public:
  struct Options {
    std::string conninfo;
    std::string nodeId;
    std::function<void(const std::string&)> log = {};
    std::int32_t leaseSeconds = 15;  // a node's rows count this long after its last renewal
    std::int32_t renewSeconds = 5;
  };

  // `reach` is the store's: the roll skips the database while it is away.
  SessionRoll(Options options, Reachability& reach);
  ~SessionRoll();
  SessionRoll(const SessionRoll&) = delete;
  SessionRoll& operator=(const SessionRoll&) = delete;

  // Registers the node (its rows of an earlier run are dropped) and starts renewing.
  void join(const std::string& address, ClusterExecutor executor);
  // Stops renewing and removes the node's rows: its sessions stop counting at once.
  void leave();

  ClusterAnswer enter(std::uint32_t sessionId, const std::string& client, std::int32_t maxUsers);
  ClusterAnswer claimLogin(std::uint32_t sessionId, const std::string& user,
                           const std::string& client, std::int32_t maxLogins,
                           std::int32_t maxLoginsPerIp);
  void releaseLogin(std::uint32_t sessionId);
  void leaveSession(std::uint32_t sessionId);
  std::optional<ClusterPicture> picture();
  ClusterRequest request(const std::string& node, std::uint32_t sessionId,
                         const std::string& action);

 private:
  struct Row {
    std::string client;
    std::time_t connectTime = 0;
    std::string userName;
    std::time_t loginTime = 0;
  };

  // The callers' connection (lock_ held), or null while the database is away; a call that
  // finds none falls back to the node's own counts.
  Connection* callersConnection();
  // The callers' connection with the roll in step (renewed first when it may not be), or
  // null after falling back to the node's own counts.
  Connection* countingConnection();
  // A statement on the callers' connection failed: lost, or refused.
  void failed(const std::string& error);
  void fallBack();
  // Renews the lease, and writes the whole roll again when it may be out of step.
  void renew(Connection& connection);
  void carryOutRequests(Connection& connection);
  void run();
  void wake();

  const Options options_;
  Reachability& reach_;

  // Guards rows_, joined_, resync_, aloneLogged_ and callers_; held across each
  // statement on the roll so that the rows written match rows_. A leaf but for the
  // database.
  std::mutex lock_;
  std::map<std::uint32_t, Row> rows_;  // this node's live sessions
  bool joined_ = false;
  bool resync_ = true;  // the database may not hold rows_ as they are
  bool aloneLogged_ = false;
  std::string address_;
  std::time_t started_ = 0;
  std::unique_ptr<Connection> callers_;

  ClusterExecutor executor_;         // set before the thread starts, then only read
  int wakeFd_ = -1;                  // an eventfd: written to end the thread's wait
  std::unique_ptr<Connection> own_;  // the thread's alone
  WorkerThread thread_;              // last: ends first
};

}  // namespace vemo::pg
