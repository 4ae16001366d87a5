// The stores the store contract runs over: each maker builds one empty store with what it
// needs around it (a folder, a database), and can open the same stored state again as a
// restart would.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "logs/server_log.h"
#include "store/store.h"

namespace vemo::test {

class StoreUnderTest {
 public:
  virtual ~StoreUnderTest() = default;
  virtual Store& store() = 0;
  // A second store over the same stored state (a restart, or another server).
  virtual std::unique_ptr<Store> reopen() = 0;
  // The settings and the text log an account list beside the store reads.
  SettingsStore& settings() { return settings_; }
  ServerLog& log() { return log_; }

 protected:
  SettingsStore settings_;
  ServerLog log_{settings_};
};

struct StoreMaker {
  std::string name;  // a test name part: letters and digits
  std::function<std::unique_ptr<StoreUnderTest>()> make;
};

// Every store this build can test (one line each, file_store_maker.cc and beside it).
std::vector<StoreMaker> storeMakers();

// The PostgreSQL store on a fresh database of the test run's cluster (postgres_store_maker.cc).
std::unique_ptr<StoreUnderTest> makePostgresStoreUnderTest();

}  // namespace vemo::test
