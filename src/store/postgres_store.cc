// The PostgreSQL store (see postgres_store.h).
#include "store/postgres_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "accounts/account_list.h"
#include "logs/transfer_log.h"
#include "store/postgres_connection.h"
#include "store/postgres_schema.h"

namespace vemo {
namespace {

// The spill file's name, appended to the install folder; records the database has not taken yet
// wait in it, across restarts as well.
constexpr char kSpillFileName[] = "/VemoFTP.pgqueue";
// Rows fetched per query in visitRecords; a page shorter than this ends the walk.
constexpr std::size_t kVisitPage = 5000;
// How long flush waits for the writer before it answers that not every record was taken.
constexpr auto kFlushPatience = std::chrono::seconds(10);

// Turns the lowercase hex that encode(..., 'hex') returns back into bytes, two digits per byte:
// "4142" gives "AB". A lone trailing digit is dropped.
std::string unhex(const std::string& text) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1])));
  }
  return out;
}

}  // namespace

// The queue is built on the spill file, so it can hold records left by an earlier run. The
// listener and writer threads start once every member is built.
PostgresStore::PostgresStore(Options options)
    : options_(std::move(options)),
      node_(pg::loadNodeIdentity(options_.installFolder)),
      nextSequence_(node_.firstSequence),
      reach_(options_.log),
      queue_(options_.installFolder + kSpillFileName, options_.memoryBound),
      roll_(pg::SessionRoll::Options{options_.conninfo, node_.id, options_.log,
                                     options_.leaseSeconds, options_.renewSeconds},
            reach_),
      listenerThread_(options_.conninfo, *this),
      writer_(WorkerThread::Body{.run = [this] { writerRun(); },
                                 .wakeForStop = [this] { wakeWriter(); }}) {
  listenerThread_.start();
  writer_.Start();
  // Records left from an earlier run are sent at once rather than waiting for the next record to
  // wake the writer.
  if (queue_.size() > 0) {
    wakeWriter();
  }
}

// Leaving the roll first makes this node's sessions stop counting for the others before the writer
// stops.
PostgresStore::~PostgresStore() {
  roll_.leave();
  writer_.Stop();
  // What the database has not taken yet waits in the install folder for the next start.
  if (queue_.size() > 0 && !queue_.persistMemory() && options_.log) {
    options_.log("The store (PostgreSQL) could not keep every record waiting to be written: " +
                 options_.installFolder + kSpillFileName + " cannot be written");
  }
}

// The connection string with its password removed, so it can be shown or logged.
std::string PostgresStore::where() const {
  return pg::withoutPassword(options_.conninfo);
}

// The flag makes ensureSchema run at most once per process after a success. The sync and listener
// connections both call this from their own threads; if both run ensureSchema at once, its
// advisory lock makes them take turns and the second finds the version current.
bool PostgresStore::schemaReady(pg::Connection& connection, std::string& error) {
  if (schemaReady_.load()) {
    return true;
  }
  if (!pg::ensureSchema(connection, error)) {
    return false;
  }
  schemaReady_.store(true);
  return true;
}

// Callers hold syncLock_. Returns null with `error` set when there is no usable connection.
pg::Connection* PostgresStore::syncConnection(std::string& error) {
  // A connection that lay idle may have been ended by a server that went away meanwhile
  // (and may be back): one round trip tells, before a call is made on it in vain.
  if (sync_ && !sync_->exec("SELECT 1").ok()) {
    sync_.reset();
  }
  if (!sync_) {
    sync_ = std::make_unique<pg::Connection>(options_.conninfo);
    // A failed connect marks the database away, which also sets what later calls report as the
    // refusal.
    if (!sync_->ok()) {
      error = sync_->error();
      sync_.reset();
      reach_.lost(error);
      return nullptr;
    }
  }
  // A schema failure on a connection that is still up is a refusal, such as a newer version, not a
  // loss: reachability is left alone and the connection kept.
  if (!schemaReady(*sync_, error)) {
    if (!sync_->ok()) {
      reach_.lost(error);
      sync_.reset();
    }
    return nullptr;
  }
  return sync_.get();
}

// Only a lost connection changes reachability; a refused statement leaves it as it is.
void PostgresStore::noteFailure(const pg::WriteFailure& failure) {
  if (failure.lost) {
    reach_.lost(failure.detail);
  }
}

// A lost database is answered with the reachability's refusal text; a refusal carries the
// database's own message.
StoreResult PostgresStore::refuse(const pg::WriteFailure& failure) {
  if (failure.lost) {
    reach_.lost(failure.detail);
    return StoreResult{false, reach_.refusal()};
  }
  return StoreResult{false, "the store (PostgreSQL) refused the change: " + failure.detail};
}

// Bans are collected under syncLock_ and announced after it is released, under listenerLock_
// alone.
StoreLoad PostgresStore::load() {
  std::vector<std::pair<std::string, std::time_t>> bans;
  StoreLoad loaded = loadContents(bans);
  // The bans in force that other servers placed before this one listened.
  std::lock_guard guard(listenerLock_);
  for (const auto& [address, expiry] : bans) {
    if (listener_ != nullptr) {
      listener_->storeBanPlaced(address, expiry);
    }
  }
  return loaded;
}

StoreLoad PostgresStore::loadContents(std::vector<std::pair<std::string, std::time_t>>& bans) {
  std::lock_guard sync(syncLock_);
  StoreLoad loaded;
  std::string error;
  pg::Connection* connection = syncConnection(error);
  if (connection == nullptr) {
    // No connection while reachability still says reachable means the schema check refused, so the
    // contents are unreadable rather than unreachable.
    loaded.state = reach_.state().reachable ? StoreState::kUnreadable : StoreState::kUnreachable;
    loaded.detail = error;
    return loaded;
  }
  pg::StoredPicture picture;
  pg::WriteFailure failure;
  if (!pg::readContents(*connection, loaded.contents, picture, failure)) {
    noteFailure(failure);
    // Whatever readContents filled in before it failed is dropped, so a failed load hands over no
    // partial contents.
    loaded.contents = StoreContents{};
    loaded.state = failure.lost ? StoreState::kUnreachable : StoreState::kUnreadable;
    loaded.detail = failure.detail;
    return loaded;
  }
  // A ban with expiry 0 counts as in force whatever the time.
  const pg::Result inForce =
      connection->exec("SELECT address, expiry FROM vemo_bans WHERE expiry = 0 OR expiry > $1",
                       {std::to_string(std::time(nullptr))});
  // A failed query just yields no bans; the load itself still succeeds.
  for (int row = 0; inForce.ok() && row < inForce.rows(); ++row) {
    bans.emplace_back(inForce.text(row, 0), static_cast<std::time_t>(inForce.integer(row, 1)));
  }
  reach_.back(queue_.size());
  // A contents revision of 0 is the value schema step 1 seeds: nothing has been written yet.
  loaded.state = picture.contentsRevision == 0 ? StoreState::kMissing : StoreState::kLoaded;
  std::lock_guard guard(pictureLock_);
  picture_ = std::move(picture);
  return loaded;
}

StoreResult PostgresStore::noConnection(const std::string& error) {
  return reach_.state().reachable ? StoreResult{false, error}
                                  : StoreResult{false, reach_.refusal()};
}

// The accounts are read before syncLock_ is taken. writeChanges weighs them against a copy of
// picture_, and picture_ moves only on success, so a failed save keeps the old baseline for the
// next try.
StoreResult PostgresStore::save(AccountList& accounts) {
  const std::vector<Account> now = accounts.snapshot();
  const std::vector<std::string> bans = accounts.banList();
  std::lock_guard sync(syncLock_);
  std::string error;
  pg::Connection* connection = syncConnection(error);
  if (connection == nullptr) {
    return noConnection(error);
  }
  pg::StoredPicture picture;
  {
    std::lock_guard guard(pictureLock_);
    picture = picture_;
  }
  pg::WriteFailure failure;
  if (!pg::writeChanges(*connection, node_.id, picture, now, bans, failure)) {
    return refuse(failure);
  }
  std::lock_guard guard(pictureLock_);
  picture_ = std::move(picture);
  return {};
}

StoreResult PostgresStore::replaceAll(const StoreContents& contents) {
  // The records handed over before count first; the import's totals then replace them.
  if (const StoreResult flushed = flush(); !flushed.ok) {
    return flushed;
  }
  std::lock_guard sync(syncLock_);
  std::string error;
  pg::Connection* connection = syncConnection(error);
  if (connection == nullptr) {
    return noConnection(error);
  }
  pg::StoredPicture picture;
  pg::WriteFailure failure;
  if (!pg::writeAll(*connection, node_.id, contents, picture, failure)) {
    return refuse(failure);
  }
  std::lock_guard guard(pictureLock_);
  picture_ = std::move(picture);
  return {};
}

// The count callback runs before the record is queued. Each record gets the next sequence of this
// node, which the (node, sequence) uniqueness of vemo_records relies on.
void PostgresStore::record(const StoreRecord& record, const std::function<void()>& count) {
  if (count) {
    count();
  }
  // While the database is away a record waits on disk (the writer moved those it held in
  // memory there when it lost the database): a crash of this server then loses none of
  // what counts toward a ratio or the statistics.
  queue_.push(pg::QueuedRecord{nextSequence_.fetch_add(1), record}, !reach_.state().reachable);
  wakeWriter();
}

// The flag is set under writerLock_, so a wake that comes between the writer's check and its wait
// is not lost.
void PostgresStore::wakeWriter() {
  {
    std::lock_guard guard(writerLock_);
    writerWork_ = true;
  }
  writerWake_.notify_all();
}

// Walks records in id order from `cursor` and returns the last id visited, so a caller can resume
// after a failure. With cursor 0 and 12000 rows, pages end at ids 5000 and 10000, and the last
// page of 2000 ends the walk.
std::uint64_t PostgresStore::visitRecords(std::uint64_t cursor,
                                          const std::function<void(const StoreRecord&)>& visit) {
  for (;;) {
    std::vector<std::pair<std::uint64_t, StoreRecord>> page;
    {
      std::lock_guard sync(syncLock_);
      std::string error;
      pg::Connection* connection = syncConnection(error);
      if (connection == nullptr) {
        return cursor;
      }
      // Names are read as hex because they are stored as bytes that are not always text.
      const pg::Result rows = connection->exec(
          "SELECT id, time, type, encode(user_name, 'hex'), encode(file_name, 'hex'), bytes "
          "FROM vemo_records WHERE id > $1::bigint ORDER BY id LIMIT $2::bigint",
          {std::to_string(cursor), std::to_string(kVisitPage)});
      if (!rows.ok()) {
        noteFailure(pg::WriteFailure{rows.error(), !connection->ok()});
        return cursor;
      }
      for (int row = 0; row < rows.rows(); ++row) {
        StoreRecord record;
        record.time = static_cast<std::time_t>(rows.integer(row, 1));
        record.type = static_cast<std::uint32_t>(rows.integer(row, 2));
        record.userName = unhex(rows.text(row, 3));
        record.fileName = unhex(rows.text(row, 4));
        record.bytes = static_cast<std::uint64_t>(rows.integer(row, 5));
        page.emplace_back(static_cast<std::uint64_t>(rows.integer(row, 0)), std::move(record));
      }
    }
    // visit runs after syncLock_ is released, so it may call back into the store.
    for (const auto& [id, record] : page) {
      visit(record);
      cursor = id;
    }
    if (page.size() < kVisitPage) {
      return cursor;
    }
  }
}

// Waits until the records and the pending bans are all written, the writer reports a new failure,
// or the patience runs out. failuresBefore is read under the lock, so only failures after this
// call end the wait early.
StoreResult PostgresStore::flush() {
  const auto deadline = std::chrono::steady_clock::now() + kFlushPatience;
  std::unique_lock guard(writerLock_);
  const std::uint64_t failuresBefore = writerFailures_;
  writerWork_ = true;
  writerWake_.notify_all();
  const bool drained = writerProgress_.wait_until(guard, deadline, [&] {
    return (queue_.size() == 0 && pendingBans_.empty()) || writerFailures_ != failuresBefore;
  });
  // A wait ended by a failure still finds work queued and is reported as not taken.
  if (drained && queue_.size() == 0 && pendingBans_.empty()) {
    return {};
  }
  guard.unlock();
  const pg::Reachability::State state = reach_.state();
  return StoreResult{false, state.reachable
                                ? "the store (PostgreSQL) has not taken every record yet"
                                : reach_.refusal()};
}

// Returns how many failures from `ip` fall within the last spanSeconds, this one included, or
// nullopt when the database cannot answer.
std::optional<std::int32_t> PostgresStore::countFailure(const std::string& ip, std::time_t now,
                                                        std::int32_t spanSeconds) {
  if (!reach_.state().reachable) {
    return std::nullopt;  // the server's own count decides until the database is back
  }
  std::lock_guard sync(syncLock_);
  std::string error;
  pg::Connection* connection = syncConnection(error);
  if (connection == nullptr) {
    return std::nullopt;
  }
  // One statement drops the expired failures, adds this one and counts. The added row is not
  // visible to the same statement's SELECT, hence the + 1. With now 1000 and span 60, rows at 940
  // or earlier go and rows after 940 are counted.
  const pg::Result counted = connection->exec(
      "WITH gone AS (DELETE FROM vemo_failures WHERE address = $1 AND time <= $2::bigint - "
      "$3::bigint), added AS (INSERT INTO vemo_failures (address, time) VALUES ($1, $2::bigint)) "
      "SELECT count(*) + 1 FROM vemo_failures WHERE address = $1 AND time > $2::bigint - "
      "$3::bigint",
      {ip, std::to_string(now), std::to_string(spanSeconds)});
  if (!counted.ok()) {
    noteFailure(pg::WriteFailure{counted.error(), !connection->ok()});
    return std::nullopt;
  }
  return static_cast<std::int32_t>(counted.integer(0, 0));
}

// The ban waits for the writer with the records, so flush and health count it too.
void PostgresStore::publishBan(const std::string& ip, std::time_t expiry) {
  {
    std::lock_guard guard(writerLock_);
    pendingBans_.push_back(PendingBan{ip, expiry});
    writerWork_ = true;
  }
  writerWake_.notify_all();
}

void PostgresStore::setListener(StoreListener* listener) {
  std::lock_guard guard(listenerLock_);
  listener_ = listener;
}

// queued sums the records not yet written and the bans not yet published.
StoreHealth PostgresStore::health() {
  const pg::Reachability::State state = reach_.state();
  StoreHealth health;
  health.reachable = state.reachable;
  health.unreachableSince = state.since;
  health.detail = state.detail;
  health.queued = queue_.size();
  std::lock_guard guard(writerLock_);
  health.queued += pendingBans_.size();
  return health;
}

// Only the schema check matters here; the roll handles a database that is away itself.
void PostgresStore::joinCluster(const std::string& address, ClusterExecutor executor) {
  {
    // The roll's tables exist once the schema is up to date.
    std::lock_guard sync(syncLock_);
    std::string error;
    syncConnection(error);
  }
  roll_.join(address, std::move(executor));
}

// With the database away, `detail` becomes the refusal text. A missing row reads as an empty
// document.
std::optional<std::string> PostgresStore::readWebAdmins(std::string& detail) {
  std::lock_guard sync(syncLock_);
  pg::Connection* connection = syncConnection(detail);
  if (connection == nullptr) {
    if (!reach_.state().reachable) {
      detail = reach_.refusal();
    }
    return std::nullopt;
  }
  const pg::Result stored =
      connection->exec("SELECT encode(document, 'hex') FROM vemo_web_admins WHERE id = 1");
  if (!stored.ok()) {
    noteFailure(pg::WriteFailure{stored.error(), !connection->ok()});
    detail = "the store (PostgreSQL) could not read the web administrators: " + stored.error();
    return std::nullopt;
  }
  return stored.rows() == 0 ? std::string() : unhex(stored.text(0, 0));
}

StoreResult PostgresStore::writeWebAdmins(const std::string& document) {
  std::lock_guard sync(syncLock_);
  std::string error;
  pg::Connection* connection = syncConnection(error);
  if (connection == nullptr) {
    return noConnection(error);
  }
  // The document is sent as hex and decoded to bytea in SQL, since it need not be text: a byte
  // 0x3a becomes "3a".
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(document.size() * 2);
  for (const unsigned char c : document) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  // The CHECK (id = 1) keeps a single row, so this upsert always writes that row.
  if (!connection->run(
          "INSERT INTO vemo_web_admins (id, document) VALUES (1, decode($1, 'hex')) ON "
          "CONFLICT (id) DO UPDATE SET document = EXCLUDED.document",
          {hex}, error)) {
    return refuse(pg::WriteFailure{error, !connection->ok()});
  }
  return {};
}

// Reads the contents and takes the queue's pending totals while holding totalsLock_, then hands
// them to the listener.
void PostgresStore::tellContents(pg::Connection& connection) {
  StoreContents contents;
  pg::StoredPicture picture;
  pg::WriteFailure failure;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> pending;
  {
    std::lock_guard written(totalsLock_);
    if (!pg::readContents(connection, contents, picture, failure)) {
      noteFailure(failure);
      return;
    }
    pending = queue_.pendingTotals();
  }
  // The picture a later save is weighed against moves only with the working copy: while
  // nobody listens, the core has not taken the new contents.
  std::lock_guard listening(listenerLock_);
  {
    std::lock_guard guard(pictureLock_);
    // The picture moves only when someone listens and the read is not older than the one held.
    if (listener_ != nullptr && picture.contentsRevision >= picture_.contentsRevision) {
      picture_ = std::move(picture);
    }
    // Each account's totals get this node's unwritten downloads (first) and uploads (second), so
    // the listener sees sums that include records still in the queue.
    for (Account& account : contents.accounts) {
      if (const auto own = pending.find(account.name); own != pending.end()) {
        account.setBytesDownloaded(account.bytesDownloaded() + own->second.first);
        account.setBytesUploaded(account.bytesUploaded() + own->second.second);
      }
    }
  }
  if (listener_ != nullptr) {
    listener_->storeContentsChanged(contents);
  }
}

// reported_ keeps the last totals told for each account, so only accounts whose sum changed are
// reported. Calls go out after pictureLock_ is released, under listenerLock_.
void PostgresStore::tellTotals(pg::Connection& connection) {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> totals;
  pg::WriteFailure failure;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> pending;
  {
    std::lock_guard written(totalsLock_);
    if (!pg::readTotals(connection, totals, failure)) {
      noteFailure(failure);
      return;
    }
    pending = queue_.pendingTotals();
  }
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> changed;
  {
    std::lock_guard guard(pictureLock_);
    for (auto& [name, total] : totals) {
      if (const auto own = pending.find(name); own != pending.end()) {
        total.first += own->second.first;
        total.second += own->second.second;
      }
      auto& reported = reported_[name];
      if (reported != total) {
        reported = total;
        changed.emplace_back(name, total);
      }
    }
  }
  std::lock_guard guard(listenerLock_);
  for (const auto& [name, total] : changed) {
    if (listener_ != nullptr) {
      listener_->storeTotalsChanged(name, total.first, total.second);
    }
  }
}

// A fresh listener connection means the database is back. The schema is checked, reachability
// restored, the writer woken for the queue, and the contents read again, since changes made while
// away raised no notification here.
void PostgresStore::listenerConnected(pg::Connection& connection) {
  std::string error;
  if (!schemaReady(connection, error)) {
    noteFailure(pg::WriteFailure{error, !connection.ok()});
    return;
  }
  reach_.back(queue_.size());
  wakeWriter();
  tellContents(connection);
}

void PostgresStore::listenerNotified(const std::vector<pg::Notification>& notifications,
                                     pg::Connection& connection) {
  bool contents = false;
  bool totals = false;
  for (const pg::Notification& notification : notifications) {
    // This server's own changes are known here already; its totals are looked at all
    // the same, so that the last word on an account's totals is the sum of every server.
    const bool mine =
        notification.channel == pg::kBanChannel
            ? notification.payload.rfind(node_.id + " ", 0) == 0
            : notification.channel == pg::kContentsChannel && notification.payload == node_.id;
    if (mine) {
      continue;
    }
    if (notification.channel == pg::kContentsChannel) {
      contents = true;
    } else if (notification.channel == pg::kTotalsChannel) {
      totals = true;
    } else if (notification.channel == pg::kBanChannel) {
      // "<node> <expiry> <address>"
      const auto first = notification.payload.find(' ');
      // For "a 90 x", first is 1 and second is 4, so the expiry is "90" and the address is "x".
      const auto second = notification.payload.find(' ', first + 1);
      if (first == std::string::npos || second == std::string::npos) {
        continue;
      }
      const std::time_t expiry = static_cast<std::time_t>(std::strtoll(
          notification.payload.substr(first + 1, second - first - 1).c_str(), nullptr, 10));
      std::lock_guard guard(listenerLock_);
      if (listener_ != nullptr) {
        listener_->storeBanPlaced(notification.payload.substr(second + 1), expiry);
      }
    }
  }
  // However many notifications name them, contents and totals are read again at most once per
  // batch.
  if (contents) {
    tellContents(connection);
  }
  if (totals) {
    tellTotals(connection);
  }
}

// Reachability records the loss, and its refusal is what later failures report.
void PostgresStore::listenerLost(const std::string& detail) {
  reach_.lost(detail);
}

}  // namespace vemo
