// Store: where the server's lasting state lives: the accounts with their folders, rights
// and byte totals, the blacklist, the auto-ban failures and bans, and the transfer
// records the statistics are counted from. The server core owns one and every caller
// (sessions, the window, the admin channel, vemo-admin) reaches that state through it.
//
// Two implementations: the file store (the accounts file and the transfer log in the
// install folder; nothing to install, one server) and the PostgreSQL store (several
// servers on one database; changes made by one reach the others).
//
// The account list in memory stays the working copy every login and transfer reads: the
// store is what it is loaded from, what administrators' changes are written to, and what
// tells the core when another server changed something.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account.h"

namespace vemo {

class AccountList;

// Everything an export holds and an import brings back.
struct StoreContents {
  std::vector<Account> accounts;  // definitions with their byte totals
  std::vector<std::string> bans;  // the blacklist, in its order
};

enum class StoreState {
  kMissing,      // nothing stored yet (a new install)
  kLoaded,       // read whole
  kUnreadable,   // there, but cannot be read (kept aside; never written over)
  kUnreachable,  // the database cannot be reached now
};

struct StoreLoad {
  StoreState state = StoreState::kMissing;
  StoreContents contents;  // valid when kLoaded
  std::string detail;      // why, for anything but kLoaded
  // The stored form is out of date (an earlier version wrote it, or its totals had to be
  // brought up to the records): the running server writes it back at once with save().
  bool rewrite = false;
};

// The outcome of a write. `ok` false: nothing was changed, `detail` says why in words an
// administrator can act on (the database is unreachable, another server changed the same
// account meanwhile, the file could not be written).
struct StoreResult {
  bool ok = true;
  std::string detail;
};

// One record for the statistics: a connection, a login, a failed login, a download or
// an upload (the record types of logs/transfer_log.h).
struct StoreRecord {
  std::time_t time = 0;
  std::uint32_t type = 0;
  std::string userName;
  std::string fileName;
  std::uint64_t bytes = 0;
};

// A record stamped with the current time.
inline StoreRecord storeRecordNow(std::uint32_t type, std::string userName = {},
                                  std::string fileName = {}, std::uint64_t bytes = 0) {
  return StoreRecord{std::time(nullptr), type, std::move(userName), std::move(fileName), bytes};
}

// Several servers on one store: each node, and each session of the cluster with its node.
struct ClusterNode {
  std::string id;              // the node's id (see postgres_node.h)
  std::string address;         // where it listens, as it registered itself
  std::time_t started = 0;     // when it joined
  std::time_t leaseUntil = 0;  // its rows count until then unless it renews them
  bool own = false;            // the node that answers
};

struct ClusterSession {
  std::string node;      // the node's id
  std::uint32_t id = 0;  // the session's id on its node
  std::string client;
  std::time_t connectTime = 0;
  std::string userName;  // empty until logged in
  std::time_t loginTime = 0;
};

struct ClusterPicture {
  std::vector<ClusterNode> nodes;
  std::vector<ClusterSession> sessions;  // of live nodes only
};

// What the cluster says to a session's admission or login.
enum class ClusterAnswer {
  kAlone,         // nothing shared, or the store is away: the node's own counts decide
  kAdmitted,      // counted on the cluster
  kTooManyUsers,  // MaxUsers reached across the cluster
  kAccountLimit,  // the account's maxLogins reached across the cluster
  kIpLimit,       // the account's maxLoginsPerIp reached for this address across the cluster
};

// A request on a session of another node, carried out by that node.
struct ClusterRequest {
  enum class Outcome { kDone, kNoSession, kFailed };
  Outcome outcome = Outcome::kDone;
  std::string detail;  // kDone: what the node answered (a ban: the address); else why
};

// Carries out an administrator's request on a session of this node ("kick", "ban"):
// what to answer, or nothing when there is no such session.
using ClusterExecutor =
    std::function<std::optional<std::string>(std::uint32_t sessionId, const std::string& action)>;

// Whether the store can be written now, and since when not.
struct StoreHealth {
  bool reachable = true;
  std::time_t unreachableSince = 0;  // when it was lost; 0 while reachable
  std::string detail;                // the last error while unreachable
  std::uint64_t queued = 0;          // records and totals waiting to be written
};

// What another server changed, told by the store from a thread of its own. The core
// applies it to the working copy; nothing here is called under a store's lock.
class StoreListener {
 public:
  virtual ~StoreListener() = default;
  // The accounts or the blacklist changed: the whole new picture (the totals as stored).
  virtual void storeContentsChanged(const StoreContents& contents) = 0;
  // An account's stored totals changed (another server's transfer).
  virtual void storeTotalsChanged(const std::string& name, std::uint64_t downloaded,
                                  std::uint64_t uploaded) = 0;
  // Another server placed a ban from auto-ban failures: until `expiry`, or for good when
  // `expiry` is 0 (then it is also on the blacklist the next contents bring).
  virtual void storeBanPlaced(const std::string& ip, std::time_t expiry) = 0;
};

class Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  virtual ~Store() = default;

  // "files" or "postgresql", and where (a path, or the connection string without its
  // password), for the log, `vemo-admin status` and the window.
  virtual std::string kind() const = 0;
  virtual std::string where() const = 0;

  // Start-up and reload: every account with its totals and the blacklist.
  virtual StoreLoad load() = 0;

  // An administrators' change: the accounts (names, passwords, folders, rights, limits)
  // and the blacklist of `accounts` as they are now, written whole or not at all. The
  // byte totals are not set by this: they only grow by transfers (the file store writes
  // the live ones with their mark in the transfer log).
  virtual StoreResult save(AccountList& accounts) = 0;

  // An import: replaces everything, totals included, by `contents`.
  virtual StoreResult replaceAll(const StoreContents& contents) = 0;

  // One record for the statistics. For a download or an upload, the bytes are also added
  // to the named account's stored totals, exactly once, and `count` (which adds them to
  // the working copy) runs in the same step. Never fails to the caller: a store that
  // cannot write now keeps the record until it can. Safe from any thread.
  virtual void record(const StoreRecord& record, const std::function<void()>& count) = 0;

  // Hands every record after `cursor` to `visit`, oldest first, and returns the cursor
  // after the last one (0 starts from the first). A cursor means something only to the
  // store that gave it.
  virtual std::uint64_t visitRecords(std::uint64_t cursor,
                                     const std::function<void(const StoreRecord&)>& visit) = 0;

  // Waits until every record and total this server handed over is written; false, with
  // nothing lost, when the store cannot be written now.
  virtual StoreResult flush() = 0;

  // Auto-ban across servers. A failed login from `ip` at `now`: the failures of that
  // address within the last `spanSeconds` on every server sharing the store, this one
  // included; none when the store shares nothing (the server's own count decides).
  virtual std::optional<std::int32_t> countFailure(const std::string& ip, std::time_t now,
                                                   std::int32_t spanSeconds) = 0;
  // This server placed a ban from failures (`expiry` 0: for good); tells the others.
  virtual void publishBan(const std::string& ip, std::time_t expiry) = 0;

  // Changes made by other servers are told to `listener` (null: to nobody) until it is
  // replaced; the listener must outlive the store or be replaced by null first.
  virtual void setListener(StoreListener* listener) = 0;

  virtual StoreHealth health() = 0;

  // The web administrators (names, password hashes, hashed API tokens) as one document
  // that the web administration reads and vemo-admin writes; the store keeps its bytes.
  // Nothing (with `detail` saying why) when it cannot be read; an empty text when none
  // is stored yet. A store that keeps no administrators refuses both.
  virtual std::optional<std::string> readWebAdmins(std::string& detail) {
    detail = "the " + kind() + " store keeps no web administrators";
    return std::nullopt;
  }
  // Replaces the document whole or not at all.
  virtual StoreResult writeWebAdmins(const std::string& document) {
    (void)document;
    return {false, "the " + kind() + " store keeps no web administrators"};
  }

  // The cluster's roll of nodes and sessions. A store that shares nothing keeps none:
  // every answer is kAlone and the node's own counts decide, as for one server.
  //
  // The running server joins once (its address for the others, and what carries out the
  // others' requests on its sessions) and leaves before its sessions are ended.
  virtual void joinCluster(const std::string& address, ClusterExecutor executor) {
    (void)address;
    (void)executor;
  }
  virtual void leaveCluster() {}
  // This node's id on the roll; empty when the store shares nothing.
  virtual std::string nodeId() const { return {}; }
  // A new session from `client`: counted unless the cluster holds `maxUsers` (0: no limit).
  virtual ClusterAnswer enterSession(std::uint32_t sessionId, const std::string& client,
                                     std::int32_t maxUsers) {
    (void)sessionId;
    (void)client;
    (void)maxUsers;
    return ClusterAnswer::kAlone;
  }
  // The session logs in as `user`, unless the account's limits (0: none) are reached.
  virtual ClusterAnswer claimLogin(std::uint32_t sessionId, const std::string& user,
                                   const std::string& client, std::int32_t maxLogins,
                                   std::int32_t maxLoginsPerIp) {
    (void)sessionId;
    (void)user;
    (void)client;
    (void)maxLogins;
    (void)maxLoginsPerIp;
    return ClusterAnswer::kAlone;
  }
  virtual void releaseLogin(std::uint32_t sessionId) { (void)sessionId; }
  virtual void leaveSession(std::uint32_t sessionId) { (void)sessionId; }
  // Every live node and session; nothing when the store shares nothing or is away.
  virtual std::optional<ClusterPicture> clusterPicture() { return std::nullopt; }
  // Asks the node whose id begins with `node` to carry out `action` on its session, and
  // waits (a few seconds at most) for its answer.
  virtual ClusterRequest requestOnSession(const std::string& node, std::uint32_t sessionId,
                                          const std::string& action) {
    (void)node;
    (void)sessionId;
    (void)action;
    return {ClusterRequest::Outcome::kFailed, "the " + kind() + " store shares no sessions"};
  }
};

}  // namespace vemo
