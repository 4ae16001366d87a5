// makeStore: the store the setting "Store" names: "" for the files of the install folder,
// "files:/a/folder" for those of another one; any other value names a store this build
// must be able to reach, or none is used.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace vemo {

class ServerLog;
class SettingsStore;

struct StoreChoice {
  // Never null: when `error` is set, a store that holds nothing and refuses every write,
  // so that a server told to use another store never goes on with the files.
  std::unique_ptr<Store> store;
  std::string error;  // why the named store cannot be used; empty when it can
};

// `startUp`: chosen by a start-up's reading of the install folder (the module's, or a
// test's), not by vemo-admin.
StoreChoice makeStore(const std::string& connection, SettingsStore& settings, ServerLog& log,
                      bool startUp);

}  // namespace vemo
