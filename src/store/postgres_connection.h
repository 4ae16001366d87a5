// PostgreSQL connections through libpq: a connection and a result that free themselves,
// and queries that always pass their values as parameters (PQexecParams), never pasted
// into the SQL text.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemo::pg {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};

// One query's answer. `ok()` when the server ran it; otherwise `error()` says why.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* result) : result_(result) {}

  bool ok() const;
  std::string error() const;
  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  // Rows a command changed (UPDATE, INSERT, DELETE).
  std::int64_t affected() const;
  bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string text(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  // The SQLSTATE of a failure ("" when none).
  std::string state() const;

 private:
  std::unique_ptr<PGresult, ResultDeleter> result_;
};

// A query parameter: text, or SQL NULL.
using Param = std::optional<std::string>;

class Connection {
 public:
  // Opens `conninfo` (a keyword string or a postgresql:// URI); a connect timeout of a
  // few seconds applies unless the string sets its own.
  explicit Connection(const std::string& conninfo);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // False when the connection failed or has been lost.
  bool ok() const;
  // Reads what the server sent meanwhile without waiting, so that a connection the server
  // ended while it lay idle is found lost before it is used: ok() afterwards.
  bool stillOpen();
  std::string error() const;
  PGconn* raw() const { return connection_.get(); }

  Result exec(const std::string& sql, const std::vector<Param>& params = {});
  // A statement whose failure ends what the caller does: false (error in `error`).
  bool run(const std::string& sql, const std::vector<Param>& params, std::string& error);

 private:
  std::unique_ptr<PGconn, ConnectionDeleter> connection_;
};

// Rolls the transaction back unless `commit()` succeeded.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool begun() const { return begun_; }
  bool commit(std::string& error);

 private:
  Connection& connection_;
  bool begun_ = false;
  bool done_ = false;
};

// The connection string with any password left out, for logs and status.
std::string withoutPassword(const std::string& conninfo);

}  // namespace vemo::pg
