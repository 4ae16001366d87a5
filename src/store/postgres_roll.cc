// The cluster's roll of nodes and sessions on a PostgreSQL store (see postgres_roll.h).
#include "store/postgres_roll.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "store/postgres_connection.h"
#include "store/postgres_node.h"

namespace vemo::pg {
namespace {

// A request's notification carries the target node's id as its payload, and only that node acts on
// it.
constexpr char kRequestChannel[] = "vemo_session_request";
// Advisory locks: one for the cluster's session count, one per account name (with its
// hash as the second key).
constexpr char kUsersLockKey[] = "7361502";
constexpr char kLoginLockKey[] = "7361503";
// The rows of a session of a live node: its node's lease runs (by the database's clock,
// so that the nodes' clocks need not agree).
constexpr char kLiveSessions[] =
    "vemo_sessions s JOIN vemo_nodes n ON n.node = s.node AND n.lease_until > "
    "extract(epoch FROM now())::bigint";
// A node's rows are kept this long after its lease ran out (for the status), then dropped.
constexpr int kDeadNodeKeptSeconds = 3600;
// request() looks at its row every 50 ms for up to 5 s, about 100 looks.
constexpr auto kRequestPatience = std::chrono::seconds(5);
constexpr auto kRequestLook = std::chrono::milliseconds(50);

std::string number(std::int64_t value) {
  return std::to_string(value);
}

}  // namespace

// Same wake pattern as the listener: the stop hook writes to the eventfd that run() polls.
SessionRoll::SessionRoll(Options options, Reachability& reach)
    : options_(std::move(options)),
      reach_(reach),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_(WorkerThread::Body{.run = [this] { run(); }, .wakeForStop = [this] { wake(); }}) {}

// leave() stops the thread and removes this node's rows while the eventfd is still open.
SessionRoll::~SessionRoll() {
  leave();
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

void SessionRoll::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// A second join while the thread runs is ignored. executor_ is set before the thread starts,
// because run() reads it with no lock.
void SessionRoll::join(const std::string& address, ClusterExecutor executor) {
  if (thread_.IsRunning()) {
    return;
  }
  executor_ = std::move(executor);
  {
    std::lock_guard guard(lock_);
    joined_ = true;
    resync_ = true;
    address_ = address;
    started_ = std::time(nullptr);
    // Registered now, so that the first sessions count at once.
    if (Connection* connection = callersConnection()) {
      // resync_ is true here, so renew writes the node row and every session held so far. If that
      // fails, resync_ stays set and the counting methods fall back to this node alone.
      renew(*connection);
    }
  }
  thread_.Start();
}

void SessionRoll::leave() {
  // The thread is stopped first, so it no longer renews the lease during the deletes. The node row
  // and its sessions go in one transaction.
  thread_.Stop();
  std::lock_guard guard(lock_);
  // A leave without a join, or a second leave, does nothing.
  if (!joined_) {
    return;
  }
  joined_ = false;
  if (Connection* connection = callersConnection()) {
    Transaction transaction(*connection);
    std::string error;
    if (transaction.begun() &&
        connection->run("DELETE FROM vemo_sessions WHERE node = $1", {options_.nodeId}, error) &&
        connection->run("DELETE FROM vemo_nodes WHERE node = $1", {options_.nodeId}, error)) {
      transaction.commit(error);
    }
  }
  callers_.reset();
}

// Counts only over a database known to hold all of this node's sessions. A pending resync is tried
// first, and if it still fails the caller counts alone.
Connection* SessionRoll::countingConnection() {
  Connection* connection = callersConnection();
  if (connection != nullptr && resync_) {
    renew(*connection);
  }
  if (connection == nullptr || resync_) {
    fallBack();
    return nullptr;
  }
  return connection;
}

Connection* SessionRoll::callersConnection() {
  // While reachability says the database is away, no connection is attempted. A closed connection
  // is replaced, and a failed new one marks the database lost.
  if (!reach_.state().reachable) {
    return nullptr;
  }
  if (callers_ && !callers_->stillOpen()) {
    callers_.reset();
  }
  if (!callers_) {
    callers_ = std::make_unique<Connection>(options_.conninfo);
    if (!callers_->ok()) {
      reach_.lost(callers_->error());
      callers_.reset();
      return nullptr;
    }
  }
  return callers_.get();
}

void SessionRoll::failed(const std::string& error) {
  // A broken connection marks the database unreachable. An intact one means the statement itself
  // was refused, which is logged instead. Either way the next counting call resyncs first.
  if (callers_ && !callers_->ok()) {
    reach_.lost(error);
    callers_.reset();
  } else if (options_.log) {
    options_.log("The store (PostgreSQL) refused a change of the cluster's sessions: " + error);
  }
  fallBack();
}

void SessionRoll::fallBack() {
  resync_ = true;
  // aloneLogged_ keeps this to one log line per stretch of counting alone; a successful renew
  // clears it.
  if (!aloneLogged_) {
    aloneLogged_ = true;
    if (options_.log) {
      options_.log(
          "The cluster's sessions cannot be counted: the limits count this node's sessions "
          "alone until the store (PostgreSQL) can be reached again.");
    }
  }
}

void SessionRoll::renew(Connection& connection) {
  std::string error;
  const std::string lease = number(options_.leaseSeconds);
  // Usual case: only the lease moves on. Exactly one row must change. Zero means the node row is
  // gone, and a full rewrite follows.
  if (!resync_) {
    const Result renewed = connection.exec(
        "UPDATE vemo_nodes SET lease_until = extract(epoch FROM now())::bigint + $2::bigint "
        "WHERE node = $1",
        {options_.nodeId, lease});
    if (renewed.ok() && renewed.affected() == 1) {
      return;
    }
    resync_ = true;  // lost, or the row is gone (its lease had run out long ago)
    // A broken connection skips the rewrite. resync_ stays true, and a later call tries again.
    if (!connection.ok()) {
      return;
    }
  }
  // The node and every session it holds now, in place of whatever the database kept.
  Transaction transaction(connection);
  bool done =
      transaction.begun() &&
      connection.run(
          "INSERT INTO vemo_nodes (node, address, started, lease_until) VALUES ($1, $2, "
          "$3::bigint, extract(epoch FROM now())::bigint + $4::bigint) ON CONFLICT (node) DO "
          "UPDATE SET address = EXCLUDED.address, started = EXCLUDED.started, lease_until = "
          "EXCLUDED.lease_until",
          {options_.nodeId, address_, number(started_), lease}, error) &&
      connection.run("DELETE FROM vemo_sessions WHERE node = $1", {options_.nodeId}, error);
  // Stops at the first failed insert, and done stays false.
  for (auto row = rows_.begin(); done && row != rows_.end(); ++row) {
    const Row& r = row->second;
    done = connection.run(
        "INSERT INTO vemo_sessions (node, session_id, client, connect_time, user_name, "
        "login_time) VALUES ($1, $2::bigint, $3, $4::bigint, $5, $6::bigint)",
        {options_.nodeId, number(row->first), r.client, number(r.connectTime),
         r.userName.empty() ? Param() : Param(r.userName),
         r.userName.empty() ? Param() : Param(number(r.loginTime))},
        error);
  }
  // The rows of nodes long dead, and requests nobody took up.
  done = done &&
         connection.run(
             "DELETE FROM vemo_sessions WHERE node IN (SELECT node FROM vemo_nodes WHERE "
             "lease_until < extract(epoch FROM now())::bigint - $1::bigint)",
             {number(kDeadNodeKeptSeconds)}, error) &&
         connection.run(
             "DELETE FROM vemo_nodes WHERE lease_until < extract(epoch FROM now())::bigint - "
             "$1::bigint",
             {number(kDeadNodeKeptSeconds)}, error) &&
         connection.run(
             "DELETE FROM vemo_session_requests WHERE created < extract(epoch FROM "
             "now())::bigint - 60",
             {}, error) &&
         transaction.commit(error);
  // On any failure resync_ stays true, so the counting methods keep falling back until a later
  // renew succeeds.
  if (!done) {
    return;
  }
  resync_ = false;
  if (aloneLogged_) {
    aloneLogged_ = false;
    if (options_.log) {
      options_.log("The cluster's sessions are counted across every node again.");
    }
  }
}

ClusterAnswer SessionRoll::enter(std::uint32_t sessionId, const std::string& client,
                                 std::int32_t maxUsers) {
  std::lock_guard guard(lock_);
  // The row is recorded locally before any check, even when alone, so that a later resync writes
  // it too.
  Row& row = rows_[sessionId];
  row.client = client;
  row.connectTime = std::time(nullptr);
  if (!joined_) {
    return ClusterAnswer::kAlone;
  }
  Connection* connection = countingConnection();
  if (connection == nullptr) {
    return ClusterAnswer::kAlone;
  }
  Transaction transaction(*connection);
  std::string error;
  if (!transaction.begun()) {
    failed(connection->error());
    return ClusterAnswer::kAlone;
  }
  // A maxUsers of zero or less means no cluster-wide limit: only the row is written.
  if (maxUsers > 0) {
    // The transaction-scoped advisory lock makes count-then-insert one step across every node. It
    // is held until the transaction ends.
    if (!connection->run("SELECT pg_advisory_xact_lock($1::bigint)", {kUsersLockKey}, error)) {
      failed(error);
      return ClusterAnswer::kAlone;
    }
    // Counts live sessions on every node except this one. The session's own row can already exist,
    // and that must not count against it.
    const Result counted =
        connection->exec(std::string("SELECT count(*) FROM ") + kLiveSessions +
                             " WHERE NOT (s.node = $1 AND s.session_id = $2::bigint)",
                         {options_.nodeId, number(sessionId)});
    if (!counted.ok()) {
      failed(counted.error());
      return ClusterAnswer::kAlone;
    }
    // With maxUsers 10 and 10 other live sessions, this one is refused and its local row removed.
    if (counted.integer(0, 0) >= maxUsers) {
      rows_.erase(sessionId);
      return ClusterAnswer::kTooManyUsers;
    }
  }
  // An existing row of this session is reused, and its login fields are cleared.
  if (!connection->run(
          "INSERT INTO vemo_sessions (node, session_id, client, connect_time) VALUES ($1, "
          "$2::bigint, $3, $4::bigint) ON CONFLICT (node, session_id) DO UPDATE SET client = "
          "EXCLUDED.client, connect_time = EXCLUDED.connect_time, user_name = NULL, "
          "login_time = NULL",
          {options_.nodeId, number(sessionId), client, number(row.connectTime)}, error) ||
      !transaction.commit(error)) {
    failed(error);
    return ClusterAnswer::kAlone;
  }
  return ClusterAnswer::kAdmitted;
}

ClusterAnswer SessionRoll::claimLogin(std::uint32_t sessionId, const std::string& user,
                                      const std::string& client, std::int32_t maxLogins,
                                      std::int32_t maxLoginsPerIp) {
  std::lock_guard guard(lock_);
  Row& row = rows_[sessionId];
  // The row is updated before the check; `before` restores it when a limit refuses the login.
  const Row before = row;
  row.client = client;
  if (row.connectTime == 0) {
    row.connectTime = std::time(nullptr);
  }
  row.userName = user;
  row.loginTime = std::time(nullptr);
  if (!joined_) {
    return ClusterAnswer::kAlone;
  }
  Connection* connection = countingConnection();
  if (connection == nullptr) {
    return ClusterAnswer::kAlone;
  }
  Transaction transaction(*connection);
  std::string error;
  // Locks per account with the key pair (7361503, hashtext(user)). Logins to one account are
  // serialized across nodes; names with equal hashes just share a lock.
  if (!transaction.begun() ||
      !connection->run("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))",
                       {kLoginLockKey, user}, error)) {
    failed(transaction.begun() ? error : connection->error());
    return ClusterAnswer::kAlone;
  }
  // Two counts over the account's other live sessions: all of them, and those from this client.
  const Result counted = connection->exec(
      std::string("SELECT count(*), count(*) FILTER (WHERE s.client = $3) FROM ") + kLiveSessions +
          " WHERE s.user_name = $4 AND NOT (s.node = $1 AND s.session_id = $2::bigint)",
      {options_.nodeId, number(sessionId), client, user});
  if (!counted.ok()) {
    failed(counted.error());
    return ClusterAnswer::kAlone;
  }
  ClusterAnswer answer = ClusterAnswer::kAdmitted;
  // The account limit is checked first. With maxLogins 2 and maxLoginsPerIp 1, counts of 2 and 1
  // give kAccountLimit.
  if (maxLogins > 0 && counted.integer(0, 0) >= maxLogins) {
    answer = ClusterAnswer::kAccountLimit;
  } else if (maxLoginsPerIp > 0 && counted.integer(0, 1) >= maxLoginsPerIp) {
    answer = ClusterAnswer::kIpLimit;
  }
  if (answer != ClusterAnswer::kAdmitted) {
    row = before;
    return answer;
  }
  // A row left by enter() only gets its login fields. A missing row is inserted whole.
  if (!connection->run(
          "INSERT INTO vemo_sessions (node, session_id, client, connect_time, user_name, "
          "login_time) VALUES ($1, $2::bigint, $3, $4::bigint, $5, $6::bigint) ON CONFLICT "
          "(node, session_id) DO UPDATE SET user_name = EXCLUDED.user_name, login_time = "
          "EXCLUDED.login_time",
          {options_.nodeId, number(sessionId), client, number(row.connectTime), user,
           number(row.loginTime)},
          error) ||
      !transaction.commit(error)) {
    failed(error);
    return ClusterAnswer::kAlone;
  }
  return ClusterAnswer::kAdmitted;
}

void SessionRoll::releaseLogin(std::uint32_t sessionId) {
  std::lock_guard guard(lock_);
  const auto row = rows_.find(sessionId);
  if (row == rows_.end()) {
    return;
  }
  row->second.userName.clear();
  row->second.loginTime = 0;
  // While a resync is pending the database is left alone: the next successful renew rewrites every
  // row from rows_.
  Connection* connection = joined_ && !resync_ ? callersConnection() : nullptr;
  std::string error;
  if (connection != nullptr &&
      !connection->run(
          "UPDATE vemo_sessions SET user_name = NULL, login_time = NULL WHERE node = $1 AND "
          "session_id = $2::bigint",
          {options_.nodeId, number(sessionId)}, error)) {
    failed(error);
  }
}

void SessionRoll::leaveSession(std::uint32_t sessionId) {
  std::lock_guard guard(lock_);
  if (rows_.erase(sessionId) == 0) {
    return;
  }
  // Same rule as releaseLogin: skipped while resync_ is set. Erasing the local row already keeps
  // it out of the next rewrite.
  Connection* connection = joined_ && !resync_ ? callersConnection() : nullptr;
  std::string error;
  if (connection != nullptr &&
      !connection->run("DELETE FROM vemo_sessions WHERE node = $1 AND session_id = $2::bigint",
                       {options_.nodeId, number(sessionId)}, error)) {
    failed(error);
  }
}

std::optional<ClusterPicture> SessionRoll::picture() {
  std::lock_guard guard(lock_);
  // Uses callersConnection, not countingConnection: it shows what the database holds even while
  // this node's rows await a resync.
  Connection* connection = joined_ ? callersConnection() : nullptr;
  if (connection == nullptr) {
    return std::nullopt;
  }
  // Only nodes whose lease still runs, by the database's clock; sessions are filtered the same way
  // through kLiveSessions.
  const Result nodes = connection->exec(
      "SELECT node, address, started, lease_until FROM vemo_nodes WHERE lease_until > "
      "extract(epoch FROM now())::bigint ORDER BY started, node");
  const Result sessions =
      connection->exec(std::string("SELECT s.node, s.session_id, s.client, s.connect_time, "
                                   "coalesce(s.user_name, ''), coalesce(s.login_time, 0) FROM ") +
                       kLiveSessions + " ORDER BY n.started, s.node, s.session_id");
  if (!nodes.ok() || !sessions.ok()) {
    failed(nodes.ok() ? sessions.error() : nodes.error());
    return std::nullopt;
  }
  ClusterPicture picture;
  for (int row = 0; row < nodes.rows(); ++row) {
    ClusterNode node;
    node.id = nodes.text(row, 0);
    node.address = nodes.text(row, 1);
    node.started = static_cast<std::time_t>(nodes.integer(row, 2));
    node.leaseUntil = static_cast<std::time_t>(nodes.integer(row, 3));
    node.own = node.id == options_.nodeId;
    picture.nodes.push_back(std::move(node));
  }
  for (int row = 0; row < sessions.rows(); ++row) {
    ClusterSession session;
    session.node = sessions.text(row, 0);
    session.id = static_cast<std::uint32_t>(sessions.integer(row, 1));
    session.client = sessions.text(row, 2);
    session.connectTime = static_cast<std::time_t>(sessions.integer(row, 3));
    session.userName = sessions.text(row, 4);
    session.loginTime = static_cast<std::time_t>(sessions.integer(row, 5));
    picture.sessions.push_back(std::move(session));
  }
  return picture;
}

ClusterRequest SessionRoll::request(const std::string& node, std::uint32_t sessionId,
                                    const std::string& action) {
  using Outcome = ClusterRequest::Outcome;
  if (!reach_.state().reachable) {
    return {Outcome::kFailed, reach_.refusal()};
  }
  // A connection of its own: the wait for the other node holds up no admission here.
  Connection connection(options_.conninfo);
  if (!connection.ok()) {
    return {Outcome::kFailed, "the store (PostgreSQL) cannot be reached: " + connection.error()};
  }
  // `node` is matched as a prefix of the node id. Exactly one live match is required, and zero or
  // several are refused with their own message.
  const Result nodes = connection.exec(
      "SELECT node FROM vemo_nodes WHERE starts_with(node, $1) AND lease_until > "
      "extract(epoch FROM now())::bigint",
      {node});
  if (!nodes.ok()) {
    return {Outcome::kFailed, nodes.error()};
  }
  if (nodes.rows() != 1) {
    return {Outcome::kNoSession,
            nodes.rows() == 0 ? "no live node " + node : "more than one node begins with " + node};
  }
  const std::string target = nodes.text(0, 0);
  const Result made = connection.exec(
      "INSERT INTO vemo_session_requests (node, session_id, action, created) VALUES ($1, "
      "$2::bigint, $3, extract(epoch FROM now())::bigint) RETURNING id",
      {target, number(sessionId), action});
  std::string error;
  // Notifies with the target's id, so the target's run() wakes and carries out its pending
  // requests.
  if (!made.ok() || !connection.run("SELECT pg_notify($1, $2)", {kRequestChannel, target}, error)) {
    return {Outcome::kFailed, made.ok() ? error : made.error()};
  }
  const std::string id = made.text(0, 0);
  // Kept if the deadline passes while the row is still pending.
  ClusterRequest answer{Outcome::kFailed, "the node did not answer within a few seconds"};
  const auto deadline = std::chrono::steady_clock::now() + kRequestPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const Result state = connection.exec(
        "SELECT state, answer FROM vemo_session_requests WHERE id = $1::bigint", {id});
    if (!state.ok()) {
      answer = {Outcome::kFailed, state.error()};
      break;
    }
    // Any state other than pending ends the wait. "done" returns the executor's answer, and
    // anything else (carryOutRequests writes "gone") means no such session.
    if (state.rows() == 1 && state.text(0, 0) != "pending") {
      answer = state.text(0, 0) == "done"
                   ? ClusterRequest{Outcome::kDone, state.text(0, 1)}
                   : ClusterRequest{Outcome::kNoSession, "no session " + std::to_string(sessionId)};
      break;
    }
    std::this_thread::sleep_for(kRequestLook);
  }
  // The row is deleted whatever the outcome, and this delete's error is not checked.
  connection.run("DELETE FROM vemo_session_requests WHERE id = $1::bigint", {id}, error);
  return answer;
}

// Runs the executor for each pending request of this node, oldest id first. A nullopt answer, or
// no executor at all, marks it "gone". The update's error is not checked.
void SessionRoll::carryOutRequests(Connection& connection) {
  const Result pending = connection.exec(
      "SELECT id, session_id, action FROM vemo_session_requests WHERE node = $1 AND state = "
      "'pending' ORDER BY id",
      {options_.nodeId});
  for (int row = 0; pending.ok() && row < pending.rows(); ++row) {
    const std::optional<std::string> answer =
        executor_
            ? executor_(static_cast<std::uint32_t>(pending.integer(row, 1)), pending.text(row, 2))
            : std::nullopt;
    std::string error;
    connection.run("UPDATE vemo_session_requests SET state = $2, answer = $3 WHERE id = $1::bigint",
                   {pending.text(row, 0), answer ? "done" : "gone", answer.value_or("")}, error);
  }
}

void SessionRoll::run() {
  while (thread_.IsRunning()) {
    // The thread's own connection is tried only while the database counts as reachable. Without
    // LISTEN on the request channel it is dropped.
    if ((!own_ || !own_->ok()) && reach_.state().reachable) {
      own_ = std::make_unique<Connection>(options_.conninfo);
      std::string error;
      if (!own_->ok() || !own_->run(std::string("LISTEN ") + kRequestChannel, {}, error)) {
        own_.reset();
      }
    }
    if (own_) {
      {
        std::lock_guard guard(lock_);
        // Under lock_, since renew reads rows_ and writes resync_, which the callers' methods
        // share.
        renew(*own_);
      }
      // Requests made while this node was not listening are picked up here at each renewal.
      carryOutRequests(*own_);
    }
    // Until the next renewal: requests as they are told.
    const auto next =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.renewSeconds);
    while (thread_.IsRunning()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          next - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      // Without a connection, fd -1 makes poll ignore that entry, so only the wake and the timeout
      // end the wait.
      pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {own_ ? PQsocket(own_->raw()) : -1, POLLIN, 0}};
      // A timeout or an error loops back, and the time left is worked out again.
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        // The wake is drained, so the next poll waits again.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
      }
      if (!own_ || (fds[1].revents & POLLIN) == 0) {
        continue;
      }
      // A failed read drops the connection and ends the wait. The outer loop then reconnects,
      // renews and looks for requests.
      if (PQconsumeInput(own_->raw()) == 0) {
        own_.reset();
        break;
      }
      bool mine = false;
      while (PGnotify* notify = PQnotifies(own_->raw())) {
        // Every notification is drained, but requests are carried out once, and only if one was
        // addressed to this node.
        mine = mine || options_.nodeId == notify->extra;
        PQfreemem(notify);
      }
      if (mine) {
        carryOutRequests(*own_);
      }
    }
  }
  own_.reset();
}

}  // namespace vemo::pg
