// The PostgreSQL store's tables: created and upgraded by the server itself, step by step,
// with the version reached kept in one table.
#pragma once

#include <string>

namespace vemo::pg {

class Connection;

// The version the steps of this build reach.
int schemaVersion();

// Brings the database's tables up to schemaVersion() in one transaction, under an
// advisory lock, so that servers starting at once take turns and each step runs once.
// False (the database unchanged) with `error` when a step fails or the database holds a
// newer version than this build knows.
bool ensureSchema(Connection& connection, std::string& error);

}  // namespace vemo::pg
