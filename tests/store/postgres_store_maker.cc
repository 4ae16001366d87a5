// The PostgreSQL store under the contract: a fresh database on the test run's cluster,
// and a second server's store on it for what a restart sees.
#include "store/postgres_store.h"
#include "store/store_makers.h"
#include "support/postgres_cluster.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace vemo::test {
namespace {

class PostgresStoreUnderTest final : public StoreUnderTest {
 public:
  PostgresStoreUnderTest() {
    PostgresCluster& cluster = postgresCluster();
    if (!cluster.ok()) {
      ADD_FAILURE() << cluster.error();
    } else {
      conninfo_ = cluster.createDatabase();
      EXPECT_FALSE(conninfo_.empty()) << cluster.error();
    }
    store_ = std::make_unique<PostgresStore>(PostgresStore::Options{conninfo_, folder_.path()});
  }
  Store& store() override { return *store_; }
  std::unique_ptr<Store> reopen() override {
    return std::make_unique<PostgresStore>(PostgresStore::Options{conninfo_, otherFolder_.path()});
  }

 private:
  TempDir folder_;
  TempDir otherFolder_;
  std::string conninfo_;
  std::unique_ptr<PostgresStore> store_;
};

}  // namespace

std::unique_ptr<StoreUnderTest> makePostgresStoreUnderTest() {
  return std::make_unique<PostgresStoreUnderTest>();
}

}  // namespace vemo::test
