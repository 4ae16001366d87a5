// The PostgreSQL store's tables and their upgrades (see postgres_schema.h).
#include "store/postgres_schema.h"

#include <array>

#include "store/postgres_connection.h"

namespace vemo::pg {
namespace {

// The key of the advisory lock every server takes while it looks at the schema.
constexpr char kSchemaLockKey[] = "7361501";

// Step n brings version n-1 to n. Append only: a step that has run somewhere is never
// changed.
constexpr std::array<const char*, 4> kSteps = {
    // 1: accounts with their folders, the blacklist, the transfer records, the auto-ban
    // failures and bans. `revision` grows at each change of a definition, so a server
    // can tell that a row changed since it read it.
    R"sql(
CREATE TABLE vemo_accounts (
  name text PRIMARY KEY,
  position bigint NOT NULL,
  password text NOT NULL,
  ratio integer NOT NULL,
  max_logins integer NOT NULL,
  max_logins_per_ip integer NOT NULL,
  timeout_seconds integer NOT NULL,
  max_upload_kbps integer NOT NULL,
  max_download_kbps integer NOT NULL,
  downloaded bigint NOT NULL DEFAULT 0,
  uploaded bigint NOT NULL DEFAULT 0,
  revision bigint NOT NULL DEFAULT 1
);
CREATE TABLE vemo_folders (
  account text NOT NULL REFERENCES vemo_accounts (name) ON DELETE CASCADE ON UPDATE CASCADE,
  position integer NOT NULL,
  path text NOT NULL,
  permissions integer NOT NULL,
  PRIMARY KEY (account, position)
);
CREATE TABLE vemo_blacklist (
  position integer PRIMARY KEY,
  address text NOT NULL
);
CREATE TABLE vemo_revisions (
  what text PRIMARY KEY,
  revision bigint NOT NULL
);
INSERT INTO vemo_revisions VALUES ('blacklist', 0), ('contents', 0);
CREATE TABLE vemo_records (
  id bigserial PRIMARY KEY,
  node text NOT NULL,
  sequence bigint NOT NULL,
  time bigint NOT NULL,
  type integer NOT NULL,
  user_name bytea NOT NULL,  -- as the client sent it: not always text
  file_name bytea NOT NULL,
  bytes bigint NOT NULL,
  UNIQUE (node, sequence)
);
CREATE TABLE vemo_failures (
  address text NOT NULL,
  time bigint NOT NULL
);
CREATE INDEX vemo_failures_address ON vemo_failures (address, time);
CREATE TABLE vemo_bans (
  address text PRIMARY KEY,
  expiry bigint NOT NULL
);
)sql",
    // 2: the cluster's roll (each node under a lease it renews, and its live sessions),
    // requests on a session of another node, and the web administrators' document.
    R"sql(
CREATE TABLE vemo_nodes (
  node text PRIMARY KEY,
  address text NOT NULL,
  started bigint NOT NULL,
  lease_until bigint NOT NULL
);
CREATE TABLE vemo_sessions (
  node text NOT NULL,
  session_id bigint NOT NULL,
  client text NOT NULL,
  connect_time bigint NOT NULL,
  user_name text,
  login_time bigint,
  PRIMARY KEY (node, session_id)
);
CREATE INDEX vemo_sessions_user ON vemo_sessions (user_name);
CREATE TABLE vemo_session_requests (
  id bigserial PRIMARY KEY,
  node text NOT NULL,
  session_id bigint NOT NULL,
  action text NOT NULL,
  state text NOT NULL DEFAULT 'pending',
  answer text NOT NULL DEFAULT '',
  created bigint NOT NULL
);
CREATE TABLE vemo_web_admins (
  id integer PRIMARY KEY CHECK (id = 1),
  document bytea NOT NULL
);
)sql",
    // 3: the accounts' address rules: where logins may and may not come from.
    R"sql(
ALTER TABLE vemo_accounts ADD COLUMN allowed_addresses text NOT NULL DEFAULT '',
                          ADD COLUMN denied_addresses text NOT NULL DEFAULT '';
)sql",
    // 4: folder quotas: bytes and files under a folder, for every account writing there; 0 is
    // none.
    R"sql(
ALTER TABLE vemo_folders ADD COLUMN quota_bytes bigint NOT NULL DEFAULT 0,
  ADD COLUMN quota_files bigint NOT NULL DEFAULT 0;
)sql",
};

}  // namespace

int schemaVersion() {
  return static_cast<int>(kSteps.size());
}

bool ensureSchema(Connection& connection, std::string& error) {
  Transaction transaction(connection);
  if (!transaction.begun()) {
    error = connection.error();
    return false;
  }
  if (!connection.run("SELECT pg_advisory_xact_lock($1::bigint)", {kSchemaLockKey}, error) ||
      !connection.run("CREATE TABLE IF NOT EXISTS vemo_schema (version integer NOT NULL)", {},
                      error)) {
    return false;
  }
  const Result current = connection.exec("SELECT max(version) FROM vemo_schema");
  if (!current.ok()) {
    error = current.error();
    return false;
  }
  const int version = current.isNull(0, 0) ? 0 : static_cast<int>(current.integer(0, 0));
  if (version > schemaVersion()) {
    error = "the database's tables are of version " + std::to_string(version) +
            ", newer than this server knows (" + std::to_string(schemaVersion()) + ")";
    return false;
  }
  for (int step = version; step < schemaVersion(); ++step) {
    // Several statements in one text: the simple protocol, without parameters.
    const Result done(PQexec(connection.raw(), kSteps[static_cast<std::size_t>(step)]));
    if (!done.ok()) {
      error = "upgrading the tables to version " + std::to_string(step + 1) + ": " + done.error();
      return false;
    }
  }
  if (version != schemaVersion() && (!connection.run("DELETE FROM vemo_schema", {}, error) ||
                                     !connection.run("INSERT INTO vemo_schema VALUES ($1::integer)",
                                                     {std::to_string(schemaVersion())}, error))) {
    return false;
  }
  return transaction.commit(error);
}

}  // namespace vemo::pg
