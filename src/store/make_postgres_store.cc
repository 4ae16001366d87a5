// The PostgreSQL store a connection string names (see make_postgres_store.h).
#include "store/make_postgres_store.h"

#include <libpq-fe.h>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "logs/server_log.h"
#include "store/postgres_store.h"

namespace vemo {

std::unique_ptr<Store> makePostgresStore(const std::string& connection, SettingsStore& settings,
                                         ServerLog& log, std::string& error) {
  char* message = nullptr;
  // PQconninfoParse only checks that libpq can read the string; nothing connects here, and the
  // parsed options are freed at once.
  PQconninfoOption* options = PQconninfoParse(connection.c_str(), &message);
  if (options == nullptr) {
    error = "the setting Store is not a PostgreSQL connection string";
    if (message != nullptr) {
      std::string said = message;
      // libpq's message ends in a newline, trimmed so that the error stays on one line.
      while (!said.empty() && said.back() == '\n') {
        said.pop_back();
      }
      error += ": " + said;
      PQfreemem(message);
    }
    return nullptr;
  }
  PQconninfoFree(options);
  // The log sink holds `log` by reference, so the ServerLog must outlive the store; each line gets
  // a timestamp and a CRLF ending.
  return std::make_unique<PostgresStore>(PostgresStore::Options{
      connection, settings.GetString(kSettingInstallPath),
      [&log](const std::string& line) { log.append(logTimestamp() + " " + line + "\r\n"); }});
}

}  // namespace vemo
