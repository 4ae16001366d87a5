// The file store under the contract, in a temporary install folder; and the list of makers.
#include "config/settings_defaults.h"
#include "store/file_store.h"
#include "store/store_makers.h"
#include "support/temp_dir.h"

namespace vemo::test {
namespace {

class FileStoreUnderTest final : public StoreUnderTest {
 public:
  FileStoreUnderTest() { applyDefaultSettings(settings_, folder_.path()); }
  Store& store() override { return store_; }
  std::unique_ptr<Store> reopen() override {
    return std::make_unique<FileStore>(settings_, log_, true);
  }

 private:
  TempDir folder_;
  FileStore store_{settings_, log_, true};
};

}  // namespace

std::vector<StoreMaker> storeMakers() {
  std::vector<StoreMaker> makers;
  makers.push_back({"Files", [] { return std::make_unique<FileStoreUnderTest>(); }});
  makers.push_back({"Postgres", makePostgresStoreUnderTest});
  return makers;
}

}  // namespace vemo::test
