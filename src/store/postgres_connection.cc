// PostgreSQL connections through libpq (see postgres_connection.h).
#include "store/postgres_connection.h"

#include <cstdlib>

namespace vemo::pg {

bool Result::ok() const {
  // A null result means no answer at all, as when PQexecParams could not send the query or
  // allocate a result.
  if (!result_) {
    return false;
  }
  const ExecStatusType status = PQresultStatus(result_.get());
  // Any other status, such as an empty query or a server error, counts as failure.
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string Result::error() const {
  if (!result_) {
    return "no answer from the database";
  }
  std::string text = PQresultErrorMessage(result_.get());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::int64_t Result::affected() const {
  if (!result_) {
    return 0;
  }
  // PQcmdTuples gives "" for statements without a row count, and strtoll turns that into 0; a
  // DELETE that removed one row gives "1", so 1.
  return std::strtoll(PQcmdTuples(result_.get()), nullptr, 10);
}

std::string Result::text(int row, int column) const {
  // A row past the end or an SQL NULL gives "", so callers cannot tell NULL from an empty text.
  if (!result_ || row >= rows() || isNull(row, column)) {
    return {};
  }
  // The length comes from PQgetlength, so the text is not cut at an embedded zero byte.
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t Result::integer(int row, int column) const {
  // NULL, "" or text without leading digits all read as 0, because strtoll stops at the first
  // character that is not part of a number.
  return std::strtoll(text(row, column).c_str(), nullptr, 10);
}

std::string Result::state() const {
  if (!result_) {
    return {};
  }
  const char* state = PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE);
  // The SQLSTATE is a five-character code; a result without that field gives "".
  return state ? state : "";
}

Connection::Connection(const std::string& conninfo) {
  // The timeout comes first so that the string's own setting wins.
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {"3", conninfo.c_str(), nullptr};
  // The final 1 asks libpq to read the dbname value as a whole connection string, so its keywords
  // take the place of the ones listed before it. The call waits for the connection, and a failure
  // stays in the connection for ok() and error().
  connection_.reset(PQconnectdbParams(keywords, values, 1));
  // The server's notices ("already exists, skipping") are not for the terminal.
  PQsetNoticeProcessor(
      connection_.get(), [](void*, const char*) {}, nullptr);
}

bool Connection::ok() const {
  return connection_ && PQstatus(connection_.get()) == CONNECTION_OK;
}

bool Connection::stillOpen() {
  // The first ok() keeps a dead connection from being read; PQconsumeInput returns 0 when the read
  // fails, and the second ok() catches a status that the read turned bad.
  return ok() && PQconsumeInput(connection_.get()) != 0 && ok();
}

std::string Connection::error() const {
  if (!connection_) {
    // The connection is null only when PQconnectdbParams could not allocate one.
    return "out of memory";
  }
  std::string text = PQerrorMessage(connection_.get());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  // One line for the log: libpq puts a hint on a line of its own, indented.
  std::string line;
  // Each newline or tab becomes at most one space: "failed\n\tHINT: x" becomes "failed HINT: x".
  for (const char c : text) {
    if (c == '\n' || c == '\t') {
      if (!line.empty() && line.back() != ' ') {
        line.push_back(' ');
      }
    } else {
      line.push_back(c);
    }
  }
  return line;
}

Result Connection::exec(const std::string& sql, const std::vector<Param>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& param : params) {
    // An empty Param becomes a null pointer, which libpq sends as SQL NULL.
    values.push_back(param ? param->c_str() : nullptr);
  }
  // No parameter types are given, so the server infers each one; this is why the statements cast,
  // as in $2::integer. The final 0 asks for text results.
  return Result(PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()),
                             nullptr, values.data(), nullptr, nullptr, 0));
}

bool Connection::run(const std::string& sql, const std::vector<Param>& params, std::string& error) {
  const Result result = exec(sql, params);
  if (!result.ok()) {
    error = result.error();
    // A null result has no message of its own, so the connection's message is used.
    if (error.empty()) {
      error = this->error();
    }
    return false;
  }
  return true;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  std::string ignored;
  // When BEGIN fails, begun_ stays false and callers must check begun() before relying on the
  // transaction.
  begun_ = connection_.run("BEGIN", {}, ignored);
}

Transaction::~Transaction() {
  // Rolls back only a transaction that began and that commit() was never tried on; the ROLLBACK's
  // own failure is ignored.
  if (begun_ && !done_) {
    std::string ignored;
    connection_.run("ROLLBACK", {}, ignored);
  }
}

bool Transaction::commit(std::string& error) {
  // done_ is set before COMMIT, so the destructor sends no ROLLBACK after any commit attempt. When
  // BEGIN failed, no COMMIT is sent and `error` is left as it was.
  done_ = true;
  return begun_ && connection_.run("COMMIT", {}, error);
}

std::string withoutPassword(const std::string& conninfo) {
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  // libpq's message is freed whether or not parsing succeeded.
  if (message != nullptr) {
    PQfreemem(message);
  }
  if (options == nullptr) {
    return "(a connection string libpq cannot read)";
  }
  std::string text;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // The parsed array holds every keyword libpq knows, with a null val for those the string did
    // not set; those and the password are skipped. "host=db user=ann password=x" gives host=db and
    // user=ann, separated by a space.
    if (option->val == nullptr || std::string(option->keyword) == "password") {
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += option->keyword;
    text += '=';
    text += option->val;
  }
  PQconninfoFree(options);
  return text;
}

}  // namespace vemo::pg
