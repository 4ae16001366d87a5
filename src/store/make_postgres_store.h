// The PostgreSQL store a connection string (setting "Store") names, for makeStore.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace vemo {

class ServerLog;
class SettingsStore;

// The store on `connection` (a libpq keyword string or a postgresql:// URI), with its node
// file and spill file in the install folder and its state changes in the text log; null
// with `error` when libpq cannot read the string.
std::unique_ptr<Store> makePostgresStore(const std::string& connection, SettingsStore& settings,
                                         ServerLog& log, std::string& error);

}  // namespace vemo
