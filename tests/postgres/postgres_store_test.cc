// The PostgreSQL store on one server: what it keeps, as a table of operations each checked
// by a load from a second store (so the state came from the database, not from memory).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "logs/transfer_log.h"
#include "postgres/postgres_fixture.h"
#include "store/postgres_queue.h"
#include "store/postgres_schema.h"

namespace vemo::test {
namespace {

using PostgresStoreTest = PostgresFixture;

// One account as the load shows it, totals included.
std::string describe(const Account& a) {
  // Builds one line holding every field the tests compare, so a single vector comparison catches a
  // wrong password, limit, total or folder. Permissions print in decimal, which is why 0x21 and
  // 0xff appear as 33 and 255 in the expected lines below.
  std::string text =
      a.name + " pw=" + a.password + " ratio=" + std::to_string(a.ratio) +
      " logins=" + std::to_string(a.maxLogins) + " timeout=" + std::to_string(a.timeoutSeconds) +
      " down=" + std::to_string(a.bytesDownloaded()) + " up=" + std::to_string(a.bytesUploaded());
  // Folders are appended in the order the account holds them, so the comparison also checks that
  // the store keeps folder order.
  for (const AccountDirectory& folder : a.directories) {
    text += " [" + folder.path + " " + std::to_string(folder.permissions) + "]";
  }
  return text;
}

// Accounts come first, then each ban as "ban <address>", both in the order loaded; the expected
// vectors in the table follow this same layout.
std::vector<std::string> describe(const StoreContents& contents) {
  std::vector<std::string> lines;
  for (const Account& a : contents.accounts) {
    lines.push_back(describe(a));
  }
  for (const std::string& ban : contents.bans) {
    lines.push_back("ban " + ban);
  }
  return lines;
}

// The cases run in order against one store and one working list, so each case starts from what the
// previous one left. Reordering or dropping a case changes what every later expectation must say.
TEST_F(PostgresStoreTest, WhatIsWrittenIsWhatAnotherServerLoads) {
  TempDir folderA;
  TempDir folderB;
  auto store = makeStore(folderA);
  StandaloneAccounts accounts;
  // Nothing has been saved yet, so the first load must report kMissing; kUnreachable here would
  // mean no database at all.
  EXPECT_EQ(store->load().state, StoreState::kMissing);

  struct Case {
    const char* what;
    std::function<StoreResult()> change;
    std::vector<std::string> expected;
  };
  // Each change returns the store's result, and the expected lines are what a separate store loads
  // after it.
  const Case cases[] = {
      {"two accounts with folders, rights and limits",
       [&] {
         Account alice = account("alice", "$y$hash1", {{"/srv/a", 0x21}, {"/srv/b", 0xff}}, 3);
         alice.maxLogins = 2;
         accounts.list.replaceAccounts({alice, account("bob", "")});
         return store->save(accounts.list);
       },
       {"alice pw=$y$hash1 ratio=3 logins=2 timeout=300 down=0 up=0 [/srv/a 33] [/srv/b 255]",
        "bob pw= ratio=0 logins=0 timeout=300 down=0 up=0"}},
      {"a new password and a folder fewer; the order of the accounts stays",
       [&] {
         Account alice = account("alice", "$y$hash2", {{"/srv/b", 0xff}}, 3);
         alice.maxLogins = 2;
         accounts.list.replaceAccounts({alice, account("bob", "")});
         return store->save(accounts.list);
       },
       {"alice pw=$y$hash2 ratio=3 logins=2 timeout=300 down=0 up=0 [/srv/b 255]",
        "bob pw= ratio=0 logins=0 timeout=300 down=0 up=0"}},
      {"a blacklist, in its order",
       [&] {
         accounts.list.addBan("10.0.0.9");
         accounts.list.addBan("10.0.0.1");
         return store->save(accounts.list);
       },
       {"alice pw=$y$hash2 ratio=3 logins=2 timeout=300 down=0 up=0 [/srv/b 255]",
        "bob pw= ratio=0 logins=0 timeout=300 down=0 up=0", "ban 10.0.0.9", "ban 10.0.0.1"}},
      {"transfers add to the stored totals; a save leaves them alone",
       [&] {
         // counted is raised from the callback handed to record; expecting 3 right after the calls
         // shows the callback has run for each one, the zero-byte login included.
         int counted = 0;
         store->record(transfer(kRecordDownload, "alice", 1000), [&] { ++counted; });
         store->record(transfer(kRecordUpload, "alice", 70), [&] { ++counted; });
         store->record(transfer(kRecordLogin, "bob", 0), [&] { ++counted; });
         EXPECT_EQ(counted, 3);
         // The flush puts the totals into the database before the save. The working list never had
         // these bytes added, yet the expected line still shows down=1000 up=70, so a save leaves
         // stored totals alone.
         EXPECT_TRUE(store->flush().ok);
         accounts.list.removeBan("10.0.0.9");
         return store->save(accounts.list);
       },
       {"alice pw=$y$hash2 ratio=3 logins=2 timeout=300 down=1000 up=70 [/srv/b 255]",
        "bob pw= ratio=0 logins=0 timeout=300 down=0 up=0", "ban 10.0.0.1"}},
      {"an account removed takes its folders with it",
       [&] {
         // Only bob remains, and alice's /srv/b folder must not turn up under anyone after the
         // reload.
         accounts.list.replaceAccounts({account("bob", "")});
         return store->save(accounts.list);
       },
       {"bob pw= ratio=0 logins=0 timeout=300 down=0 up=0", "ban 10.0.0.1"}},
      {"an import replaces everything, totals included",
       [&] {
         // Unlike save, replaceAll writes the totals it is given: carol's 5 and 6 are loaded as
         // they are, and alice's 1000 and 70 leave with her.
         StoreContents imported;
         Account carol = account("carol", "$6$x", {{"/", 0x01}});
         carol.setBytesDownloaded(5);
         carol.setBytesUploaded(6);
         imported.accounts = {carol, account("dave", "")};
         imported.bans = {"192.0.2.1"};
         return store->replaceAll(imported);
       },
       {"carol pw=$6$x ratio=0 logins=0 timeout=300 down=5 up=6 [/ 1]",
        "dave pw= ratio=0 logins=0 timeout=300 down=0 up=0", "ban 192.0.2.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StoreResult result = c.change();
    ASSERT_TRUE(result.ok) << result.detail;
    // A new store on folderB, a different install folder, does the load, so the expected state has
    // to come from the database rather than from anything the first store holds.
    auto other = makeStore(folderB);
    const StoreLoad loaded = other->load();
    ASSERT_EQ(loaded.state, StoreState::kLoaded) << loaded.detail;
    EXPECT_EQ(describe(loaded.contents), c.expected);
  }
}

// Names x, y, x: the second x makes the save fail, the detail must quote the name, and a count of
// 0 shows that y was not written either, so nothing of a refused save lands.
TEST_F(PostgresStoreTest, TwoAccountsOfOneNameAreRefusedAndNothingIsWritten) {
  TempDir folder;
  auto store = makeStore(folder);
  StandaloneAccounts accounts;
  ASSERT_NE(store->load().state, StoreState::kUnreachable);
  accounts.list.replaceAccounts({account("x", "1"), account("y", "2"), account("x", "3")});
  const StoreResult result = store->save(accounts.list);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.detail.find("\"x\""), std::string::npos) << result.detail;
  EXPECT_EQ(query("SELECT count(*) FROM vemo_accounts"), "0");
}

TEST_F(PostgresStoreTest, RecordsAreVisitedInOrderFromACursor) {
  TempDir folder;
  auto store = makeStore(folder);
  ASSERT_NE(store->load().state, StoreState::kUnreachable);
  // Bytes that are no text (a client's file name) come back as they went in.
  const std::string oddName = std::string("/\xff\xfe\x01 n", 6);
  // Three records: one with an empty user name, one whose file name is raw non-text bytes, and one
  // whose user name is a single raw byte; each must come back byte for byte.
  store->record(transfer(kRecordConnection, "", 0), {});
  store->record(transfer(kRecordDownload, "alice", 10, oddName), {});
  store->record(transfer(kRecordLoginFailed, std::string("\xc3", 1), 0), {});
  ASSERT_TRUE(store->flush().ok);

  std::vector<StoreRecord> seen;
  const auto collect = [&](const StoreRecord& r) { seen.push_back(r); };
  // Visiting from 0 returns a cursor past the last record handed over; passing it back must yield
  // only records written later.
  const std::uint64_t cursor = store->visitRecords(0, collect);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, kRecordConnection);
  EXPECT_EQ(seen[1].fileName, oddName);
  EXPECT_EQ(seen[1].bytes, 10u);
  EXPECT_EQ(seen[2].userName, std::string("\xc3", 1));

  store->record(transfer(kRecordUpload, "alice", 4), {});
  ASSERT_TRUE(store->flush().ok);
  seen.clear();
  const std::uint64_t after = store->visitRecords(cursor, collect);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, kRecordUpload);
  seen.clear();
  // With nothing new, visiting from after calls nothing and returns after unchanged, so a caller
  // can poll with the same cursor.
  EXPECT_EQ(store->visitRecords(after, collect), after);
  EXPECT_TRUE(seen.empty());
}

TEST_F(PostgresStoreTest, ARecordTheDatabaseRefusesHoldsUpNoOther) {
  TempDir folder;
  StandaloneAccounts accounts;
  accounts.list.replaceAccounts({account("alice", "")});
  auto store = makeStore(folder);
  ASSERT_NE(store->load().state, StoreState::kUnreachable);
  ASSERT_TRUE(store->save(accounts.list).ok);
  // A transfer's account name is matched as text: bytes that are not UTF-8 are refused.
  store->record(transfer(kRecordDownload, "alice", 1), {});
  // The middle record's user name is not UTF-8, so the database refuses it while the others still
  // land: alice's downloaded is 1 + 4 = 5, and vemo_records holds 2 rows, not 3.
  store->record(transfer(kRecordDownload, std::string("\xff\xfe", 2), 2), {});
  store->record(transfer(kRecordDownload, "alice", 4), {});
  // The flush still reports ok despite the refused row; the only trace of the refusal is the log
  // line checked below.
  ASSERT_TRUE(store->flush().ok);
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'alice'"), "5");
  EXPECT_EQ(query("SELECT count(*) FROM vemo_records"), "2");
  bool said = false;
  // Any log line containing the phrase is enough; the loop does not stop early.
  for (const std::string& line : logLines()) {
    said = said || line.find("refused a record") != std::string::npos;
  }
  EXPECT_TRUE(said);
}

TEST_F(PostgresStoreTest, ARecordWrittenTwiceCountsOnce) {
  TempDir folder;
  StandaloneAccounts accounts;
  accounts.list.replaceAccounts({account("alice", "")});
  {
    auto store = makeStore(folder);
    ASSERT_NE(store->load().state, StoreState::kUnreachable);
    ASSERT_TRUE(store->save(accounts.list).ok);
  }
  // A spill file as a run that ended before its writer caught up leaves it: two
  // downloads. It is replayed by the next start, and once more (as if that run ended
  // before it could remove the file): the second replay adds nothing.
  std::string spill;
  // Two queued downloads of 100 bytes each, with sequence numbers 7 and 8, encoded the way the
  // queue writes them to VemoFTP.pgqueue.
  for (std::uint64_t sequence : {7, 8}) {
    spill += pg::encodeQueuedRecord({sequence, transfer(kRecordDownload, "alice", 100)});
  }
  // Run 0 replays the file and adds 100 + 100 = 200. Run 1 writes the same file again, and the
  // same sequences under the same node must add nothing, so the total stays 200 and the record
  // count stays 2.
  for (int run = 0; run < 2; ++run) {
    std::ofstream(folder.file("VemoFTP.pgqueue"), std::ios::binary) << spill;
    // Reading VemoFTP.node before making the store lets the test check that the store reuses the
    // id already in the folder.
    std::ifstream node(folder.file("VemoFTP.node"));
    std::string id;
    node >> id;
    // Keep the node: the same install folder is the same node.
    auto store = makeStore(folder);
    ASSERT_EQ(store->nodeId(), id);
    // The flush drains the replayed spill, after which the file must be gone.
    ASSERT_TRUE(store->flush().ok);
    EXPECT_FALSE(std::filesystem::exists(folder.file("VemoFTP.pgqueue")));
  }
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'alice'"), "200");
  EXPECT_EQ(query("SELECT count(*) FROM vemo_records"), "2");
}

TEST_F(PostgresStoreTest, SeveralServersStartingAtOnceMakeTheTablesOnce) {
  // All four stores are made before any thread starts, so the only thing the threads race on is
  // load.
  std::vector<std::unique_ptr<TempDir>> folders(4);
  std::vector<std::unique_ptr<PostgresStore>> stores(folders.size());
  std::vector<StoreState> states(folders.size());
  std::vector<std::thread> starts;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    folders[i] = std::make_unique<TempDir>();
    stores[i] = makeStore(*folders[i]);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // Each thread writes only its own states[i], and i is captured by value, so the threads share
    // no slot.
    starts.emplace_back([&, i] { states[i] = stores[i]->load().state; });
  }
  for (std::thread& start : starts) {
    start.join();
  }
  for (const StoreState state : states) {
    EXPECT_EQ(state, StoreState::kMissing);
  }
  // string_agg joins one value per row with commas, so a single number equal to schemaVersion()
  // shows that the four racing loads left exactly one schema row.
  EXPECT_EQ(query("SELECT string_agg(version::text, ',') FROM vemo_schema"),
            std::to_string(pg::schemaVersion()));
  // Each install folder is a node of its own.
  EXPECT_NE(stores[0]->nodeId(), stores[1]->nodeId());
}

TEST_F(PostgresStoreTest, ConnectionStringIsShownWithoutItsPassword) {
  TempDir folder;
  // A password is appended to the fixture's connection string so the test can check that where()
  // leaves it out.
  auto store = std::make_unique<PostgresStore>(
      PostgresStore::Options{conninfo_ + " password=secret", folder.path()});
  EXPECT_EQ(store->kind(), "postgresql");
  // where() must drop the password yet keep the rest, such as dbname=test, so the text still says
  // which database is meant.
  EXPECT_EQ(store->where().find("secret"), std::string::npos) << store->where();
  EXPECT_NE(store->where().find("dbname=test"), std::string::npos) << store->where();
}

}  // namespace
}  // namespace vemo::test
