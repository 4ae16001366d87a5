// The contract every store keeps, as one table of operations and what a fresh load and
// the records show afterwards, run over every store this build can make.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "logs/transfer_log.h"
#include "store/store.h"
#include "store/store_makers.h"

namespace vemo::test {
namespace {

// 5 << 30 is 5368709120, plus 7 gives 5368709127. This needs more than 32 bits, so a store that
// cut totals to 32 bits would load a different number.
constexpr std::uint64_t kBig = (5ULL << 30) + 7;  // past 32 bits
// Every record the cases write uses this one time, so only the tail record written later, at kWhen
// + 1, differs.
constexpr std::time_t kWhen = 1'700'000'000;

// Every account gets ratio 3, which is checked on each loaded account, so a store that drops the
// ratio is caught.
Account account(const std::string& name, const std::string& password,
                std::vector<AccountDirectory> folders = {}, std::uint64_t downloaded = 0,
                std::uint64_t uploaded = 0) {
  Account result(name);
  result.password = password;
  result.directories = std::move(folders);
  result.ratio = 3;
  result.setBytesDownloaded(downloaded);
  result.setBytesUploaded(uploaded);
  return result;
}

// What a load shows of one account.
struct Shown {
  std::string name;
  std::string password;
  std::vector<AccountDirectory> folders;
  std::uint64_t downloaded = 0;
  std::uint64_t uploaded = 0;
};

// Pairs the store with a working AccountList: each save first replaces the list's accounts and
// bans, then hands that same list to the store.
struct Steps {
  Store& store;
  AccountList& working;  // the working copy beside the store
  void save(const std::vector<Account>& accounts, const std::vector<std::string>& bans = {}) {
    working.replaceContents(accounts, bans);
    ASSERT_TRUE(store.save(working).ok);
  }
  // The time is always kWhen and the file name always f.bin; only the type, user and byte count
  // vary between transfers.
  void transfer(std::uint32_t type, const std::string& user, std::uint64_t bytes) {
    int counted = 0;
    store.record({kWhen, type, user, "f.bin", bytes}, [&] { ++counted; });
    EXPECT_EQ(counted, 1);  // the working copy's totals in the same step
  }
};

// state, accounts and bans are what a reopened store loads, with accounts in order; records is how
// many records a visit from 0 finds.
struct Case {
  const char* name;
  std::function<void(Steps&)> act;
  StoreState state;
  std::vector<Shown> accounts;
  std::vector<std::string> bans;
  std::size_t records;
};

const AccountDirectory kHome{"/srv/ftp/anna", kDefaultDirectoryPermissions | kFileWrite};
const AccountDirectory kPub{"/srv/pub", kFileRead | kDirList};
// A folder with a quota: above 4 GiB and at the largest a store holds.
AccountDirectory quotaFolder(std::uint64_t bytes, std::uint64_t files) {
  // Write is added to the default permissions, as for kHome, so a quota folder differs from the
  // plain defaults.
  AccountDirectory folder{"/srv/quota", kDefaultDirectoryPermissions | kFileWrite};
  folder.quotaBytes = bytes;
  folder.quotaFiles = files;
  return folder;
}

std::vector<Case> contractCases() {
  return {
      {"nothing stored", [](Steps&) {}, StoreState::kMissing, {}, {}, 0},
      {"records alone store no accounts",
       [](Steps& s) {
         s.store.record({kWhen, kRecordConnection, "", "", 0}, {});
       },
       StoreState::kMissing,
       {},
       {},
       1},
      {"save then load",
       [](Steps& s) {
         s.save({account("anna", "$y$j9T$salt$hash", {kHome, kPub}), account("guest", "")},
                {"10.0.0.7", "2001:db8::1"});
       },
       StoreState::kLoaded,
       {{"anna", "$y$j9T$salt$hash", {kHome, kPub}, 0, 0}, {"guest", "", {}, 0, 0}},
       {"10.0.0.7", "2001:db8::1"},
       0},
      {"folder quotas are stored with their folders",
       [](Steps& s) {
         // 5'000'000'000 bytes is past 4 GiB (4294967296), and 0x7FFFFFFFFFFFFFFF is the largest
         // signed 64-bit value; both must load unchanged.
         s.save({account("anna", "a", {quotaFolder(5'000'000'000, 12), kPub}),
                 account("bob", "b", {quotaFolder(0, 0x7FFFFFFFFFFFFFFF)})});
       },
       StoreState::kLoaded,
       {{"anna", "a", {quotaFolder(5'000'000'000, 12), kPub}, 0, 0},
        {"bob", "b", {quotaFolder(0, 0x7FFFFFFFFFFFFFFF)}, 0, 0}},
       {},
       0},
      {"a later save replaces the earlier",
       [](Steps& s) {
         s.save({account("anna", "a"), account("bob", "b")}, {"10.0.0.7"});
         // The second save drops anna and the ban list, so the load shows bob alone with password
         // b2 and no bans.
         s.save({account("bob", "b2")}, {});
       },
       StoreState::kLoaded,
       {{"bob", "b2", {}, 0, 0}},
       {},
       0},
      {"transfers add to the stored totals once",
       [](Steps& s) {
         s.save({account("anna", "a"), account("bob", "b")});
         s.transfer(kRecordDownload, "anna", 100);
         s.transfer(kRecordUpload, "anna", 30);
         s.transfer(kRecordDownload, "bob", 1);
         // The login counts as a record but adds no bytes, giving four records: anna ends at 100
         // down and 30 up, and bob at 1 down.
         s.store.record({kWhen, kRecordLogin, "anna", "", 0}, {});
       },
       StoreState::kLoaded,
       {{"anna", "a", {}, 100, 30}, {"bob", "b", {}, 1, 0}},
       {},
       4},
      {"a save keeps the totals its transfers brought",
       [](Steps& s) {
         // Trace: the store adds 100, the working copy is raised to 100 by hand, the save follows,
         // then 5 more. Loading 105 shows the save neither added the copy's 100 a second time
         // (205) nor reset the stored total.
         s.save({account("anna", "a")});
         s.transfer(kRecordDownload, "anna", 100);
         s.working.findAccount("anna")->addBytesDownloaded(100);  // what `count` does
         ASSERT_TRUE(s.store.save(s.working).ok);
         s.transfer(kRecordDownload, "anna", 5);
       },
       StoreState::kLoaded,
       {{"anna", "a", {}, 105, 0}},
       {},
       2},
      {"replaceAll sets everything, totals absolutely",
       [](Steps& s) {
         s.save({account("anna", "a"), account("old", "o")}, {"10.0.0.1"});
         s.transfer(kRecordDownload, "anna", 100);
         StoreContents contents;
         contents.accounts = {account("anna", "new", {kPub}, kBig, kBig + 1)};
         contents.bans = {"192.0.2.9"};
         ASSERT_TRUE(s.store.replaceAll(contents).ok);
       },
       StoreState::kLoaded,
       {{"anna", "new", {kPub}, kBig, kBig + 1}},
       {"192.0.2.9"},
       1},
      {"records after replaceAll count on top",
       [](Steps& s) {
         StoreContents contents;
         contents.accounts = {account("anna", "a", {}, kBig, 0)};
         ASSERT_TRUE(s.store.replaceAll(contents).ok);
         // The transfer adds to the total replaceAll set, so the load shows kBig + 10.
         s.transfer(kRecordDownload, "anna", 10);
       },
       StoreState::kLoaded,
       {{"anna", "a", {}, kBig + 10, 0}},
       {},
       1},
      {"a transfer of an unknown account counts for nobody",
       [](Steps& s) {
         s.save({account("anna", "a")});
         // ghost has no account, so anna stays at 0, but the record itself is still kept and
         // counted.
         s.transfer(kRecordDownload, "ghost", 10);
       },
       StoreState::kLoaded,
       {{"anna", "a", {}, 0, 0}},
       {},
       1},
  };
}

class StoreContractTest : public ::testing::TestWithParam<StoreMaker> {};

TEST_P(StoreContractTest, OperationsAndWhatALoadShows) {
  // Each case gets a fresh store from the maker, so, unlike the single-server table, no case sees
  // another's data.
  for (const Case& c : contractCases()) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<StoreUnderTest> made = GetParam().make();
    AccountList working(made->settings());
    Steps steps{made->store(), working};
    c.act(steps);
    // An ASSERT inside act only leaves the lambda, so a fatal failure has to be checked here to
    // keep a half-done case from being checked further.
    if (::testing::Test::HasFatalFailure()) {
      return;
    }
    // What a restart sees, once the store has written what it was handed.
    ASSERT_TRUE(made->store().flush().ok);
    // reopen gives a second store on the same data (for PostgreSQL, a different install folder),
    // which is what a restart would see.
    const std::unique_ptr<Store> again = made->reopen();
    const StoreLoad loaded = again->load();
    ASSERT_EQ(loaded.state, c.state) << loaded.detail;
    ASSERT_EQ(loaded.contents.accounts.size(), c.accounts.size());
    for (std::size_t i = 0; i < c.accounts.size(); ++i) {
      const Account& got = loaded.contents.accounts[i];
      const Shown& want = c.accounts[i];
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.password, want.password);
      EXPECT_EQ(got.directories, want.folders) << want.name;
      EXPECT_EQ(got.ratio, 3) << want.name;
      EXPECT_EQ(got.bytesDownloaded(), want.downloaded) << want.name;
      EXPECT_EQ(got.bytesUploaded(), want.uploaded) << want.name;
    }
    EXPECT_EQ(loaded.contents.bans, c.bans);

    std::size_t seen = 0;
    // The cursor returned here marks the end of what was visited, and it is used with the first
    // store's later write below.
    const std::uint64_t cursor = again->visitRecords(0, [&](const StoreRecord&) { ++seen; });
    EXPECT_EQ(seen, c.records);
    // From the cursor on, only what came after it.
    made->store().record({kWhen + 1, kRecordUpload, "zed", "late.bin", 7}, {});
    ASSERT_TRUE(made->store().flush().ok);
    std::vector<StoreRecord> later;
    again->visitRecords(cursor, [&](const StoreRecord& record) { later.push_back(record); });
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].time, kWhen + 1);
    EXPECT_EQ(later[0].type, kRecordUpload);
    EXPECT_EQ(later[0].userName, "zed");
    EXPECT_EQ(later[0].fileName, "late.bin");
    EXPECT_EQ(later[0].bytes, 7u);
  }
}

// A store made fresh must report itself reachable, flush with nothing pending, and describe itself
// in kind() and where().
TEST_P(StoreContractTest, HealthFlushAndSharedFailures) {
  const std::unique_ptr<StoreUnderTest> made = GetParam().make();
  Store& store = made->store();
  EXPECT_TRUE(store.health().reachable);
  EXPECT_TRUE(store.flush().ok);
  EXPECT_FALSE(store.kind().empty());
  EXPECT_FALSE(store.where().empty());
  // A store that shares failures counts each one; one that does not says none.
  const std::optional<std::int32_t> first = store.countFailure("198.51.100.4", kWhen, 60);
  const std::optional<std::int32_t> second = store.countFailure("198.51.100.4", kWhen + 1, 60);
  const std::optional<std::int32_t> other = store.countFailure("198.51.100.5", kWhen + 1, 60);
  // Trace for a store that shares failures: the second failure of an address gives the first count
  // plus 1, and a different address starts again at 1.
  ASSERT_EQ(first.has_value(), second.has_value());
  if (first) {
    EXPECT_EQ(*second, *first + 1);
    EXPECT_EQ(*other, 1);
  }
}

TEST_P(StoreContractTest, AddressRulesSurviveASaveAChangeAndARestart) {
  const std::unique_ptr<StoreUnderTest> made = GetParam().make();
  AccountList working(made->settings());
  Steps steps{made->store(), working};
  Account anna = account("anna", "a");
  anna.allowedAddresses = "10.0.0.0/8, 2001:db8::/32";
  Account bob = account("bob", "b");
  bob.deniedAddresses = "192.0.2.7";
  steps.save({anna, bob, account("carol", "c")});
  // A change of the rules alone is a change of the account.
  bob.deniedAddresses = "";
  bob.allowedAddresses = "::1";
  steps.save({anna, bob, account("carol", "c")});
  ASSERT_TRUE(made->store().flush().ok);
  // The rules are read through a reopened store; the size check prints the load's detail if the
  // load went wrong.
  const StoreLoad loaded = made->reopen()->load();
  ASSERT_EQ(loaded.contents.accounts.size(), 3u) << loaded.detail;
  EXPECT_EQ(loaded.contents.accounts[0].allowedAddresses, "10.0.0.0/8, 2001:db8::/32");
  EXPECT_EQ(loaded.contents.accounts[0].deniedAddresses, "");
  EXPECT_EQ(loaded.contents.accounts[1].allowedAddresses, "::1");
  EXPECT_EQ(loaded.contents.accounts[1].deniedAddresses, "");
  EXPECT_EQ(loaded.contents.accounts[2].allowedAddresses, "");
  EXPECT_EQ(loaded.contents.accounts[2].deniedAddresses, "");
}

// Each maker's name (Files, Postgres) becomes the suffix of the test names, so a failure shows
// which store it came from.
INSTANTIATE_TEST_SUITE_P(Stores, StoreContractTest, ::testing::ValuesIn(storeMakers()),
                         [](const ::testing::TestParamInfo<StoreMaker>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace vemo::test
