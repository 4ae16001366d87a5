// A throw-away PostgreSQL cluster for the tests: initdb into a temporary folder, the
// server listening on a Unix socket in that folder only, run as an unprivileged user when
// the tests run as root (PostgreSQL refuses root), stopped and removed at the end. One
// per test binary run (a GoogleTest environment); each test takes a fresh database.
#pragma once

#include <string>
#include <vector>

namespace vemo::test {

class PostgresCluster {
 public:
  // Starts the cluster; `error()` says why when it could not.
  PostgresCluster();
  ~PostgresCluster();
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A new, empty database; its libpq connection string ("" with error() set on failure).
  std::string createDatabase();
  // The connection string of database `name`.
  std::string conninfo(const std::string& name) const;

  // The outage: the postmaster and every server process killed at once (SIGKILL), and
  // started again.
  bool killHard();
  bool start();
  bool isRunning() const;

 private:
  bool runAsOwner(const std::vector<std::string>& command);

  std::string error_;
  std::string binaries_;  // .../postgresql/<newest>/bin
  std::string folder_;    // the socket lives here, the data below
  int databases_ = 0;
};

// The cluster of this test binary run, started by the environment before the first test.
// Tests that need it fail (never skip) when it is not running.
PostgresCluster& postgresCluster();

}  // namespace vemo::test
