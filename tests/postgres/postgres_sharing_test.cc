// Several servers on one PostgreSQL store: what one changes reaches the others within a
// second, totals add up across them, auto-ban failures are counted over all of them, and
// a change made over another server's newer one is refused.
#include <gtest/gtest.h>

#include "logs/transfer_log.h"
#include "postgres/postgres_fixture.h"

namespace vemo::test {
namespace {

using namespace std::chrono_literals;

class PostgresSharingTest : public PostgresFixture {
 protected:
  void SetUp() override {
    PostgresFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    a_ = makeStore(folderA_);
    b_ = makeStore(folderB_);
    ASSERT_NE(a_->load().state, StoreState::kUnreachable);
    accountsA_.list.replaceAccounts({account("alice", "pw1"), account("bob", "pw2")});
    ASSERT_TRUE(a_->save(accountsA_.list).ok);
    const StoreLoad loaded = b_->load();
    ASSERT_EQ(loaded.state, StoreState::kLoaded) << loaded.detail;
    accountsB_.list.replaceAccounts(loaded.contents.accounts);
    b_->setListener(&heardByB_);
  }
  void TearDown() override {
    if (b_) {
      b_->setListener(nullptr);
    }
  }

  TempDir folderA_;
  TempDir folderB_;
  std::unique_ptr<PostgresStore> a_;
  std::unique_ptr<PostgresStore> b_;
  StandaloneAccounts accountsA_;
  StandaloneAccounts accountsB_;
  RecordingListener heardByB_;
};

TEST_F(PostgresSharingTest, ChangesReachTheOtherServerWithinASecond) {
  accountsA_.list.replaceAccounts(
      {account("alice", "pw1"), account("bob", "pw2"), account("carol", "pw3")});
  accountsA_.list.addBan("198.51.100.7");
  ASSERT_TRUE(a_->save(accountsA_.list).ok);
  EXPECT_TRUE(heardByB_.waitFor(1s, [](const auto& contents, const auto&, const auto&) {
    return !contents.empty() && contents.back().accounts.size() == 3 &&
           contents.back().accounts[2].name == "carol" &&
           contents.back().bans == std::vector<std::string>{"198.51.100.7"};
  }));

  a_->record(transfer(kRecordDownload, "alice", 4096), {});
  EXPECT_TRUE(heardByB_.waitFor(1s, [](const auto&, const auto& totals, const auto&) {
    return !totals.empty() && totals.back().name == "alice" && totals.back().downloaded == 4096;
  }));

  a_->publishBan("203.0.113.5", 1900000000);
  EXPECT_TRUE(heardByB_.waitFor(1s, [](const auto&, const auto&, const auto& bans) {
    return bans.size() == 1 && bans[0].ip == "203.0.113.5" && bans[0].expiry == 1900000000;
  }));
  // For good: on the blacklist, which the other server reloads.
  a_->publishBan("203.0.113.6", 0);
  EXPECT_TRUE(heardByB_.waitFor(1s, [](const auto& contents, const auto&, const auto& bans) {
    return bans.size() == 2 && bans[1].expiry == 0 && !contents.empty() &&
           contents.back().bans == std::vector<std::string>{"198.51.100.7", "203.0.113.6"};
  }));
}

TEST_F(PostgresSharingTest, TotalsAddUpAcrossServers) {
  for (int i = 0; i < 20; ++i) {
    a_->record(transfer(kRecordDownload, "alice", 100), {});
    b_->record(transfer(kRecordDownload, "alice", 10), {});
    b_->record(transfer(kRecordUpload, "alice", 1), {});
  }
  ASSERT_TRUE(a_->flush().ok);
  ASSERT_TRUE(b_->flush().ok);
  EXPECT_EQ(query("SELECT downloaded || ' ' || uploaded FROM vemo_accounts WHERE name = 'alice'"),
            "2200 20");
  // The other server hears the sum (its own part included).
  EXPECT_TRUE(heardByB_.waitFor(1s, [](const auto&, const auto& totals, const auto&) {
    return !totals.empty() && totals.back().downloaded == 2200 && totals.back().uploaded == 20;
  }));
}

TEST_F(PostgresSharingTest, FailuresAreCountedOverEveryServer) {
  const std::time_t now = 1800000000;
  EXPECT_EQ(a_->countFailure("192.0.2.50", now, 60), 1);
  EXPECT_EQ(b_->countFailure("192.0.2.50", now + 1, 60), 2);
  EXPECT_EQ(a_->countFailure("192.0.2.51", now + 2, 60), 1);  // another address
  EXPECT_EQ(b_->countFailure("192.0.2.50", now + 3, 60), 3);
  // Past the span the early ones no longer count.
  EXPECT_EQ(a_->countFailure("192.0.2.50", now + 62, 60), 2);
}

TEST_F(PostgresSharingTest, AChangeOverAnotherServersNewerOneIsRefused) {
  // A changes alice; B, which has not seen it yet, changes alice too.
  b_->setListener(nullptr);
  accountsA_.list.replaceAccounts({account("alice", "fromA"), account("bob", "pw2")});
  ASSERT_TRUE(a_->save(accountsA_.list).ok);

  struct Case {
    const char* what;
    std::vector<Account> accountsOfB;
    std::vector<std::string> bansOfB;
    const char* named;
  };
  const Case cases[] = {
      {"the same account changed", {account("alice", "fromB"), account("bob", "pw2")}, {}, "alice"},
      {"the same account removed", {account("bob", "pw2")}, {}, "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    accountsB_.list.replaceAccounts(c.accountsOfB);
    const StoreResult refused = b_->save(accountsB_.list);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.detail.find(std::string("\"") + c.named + "\""), std::string::npos)
        << refused.detail;
    EXPECT_NE(refused.detail.find("changed by another server"), std::string::npos)
        << refused.detail;
  }
  EXPECT_EQ(query("SELECT password FROM vemo_accounts WHERE name = 'alice'"), "fromA");

  // A new account of a name the other server added meanwhile is refused too.
  accountsA_.list.replaceAccounts(
      {account("alice", "fromA"), account("bob", "pw2"), account("carol", "A")});
  ASSERT_TRUE(a_->save(accountsA_.list).ok);
  accountsB_.list.replaceAccounts(
      {account("alice", "pw1"), account("bob", "pw2"), account("carol", "B")});
  EXPECT_FALSE(b_->save(accountsB_.list).ok);

  // A change of what nobody else touched goes through once B has the new picture.
  const StoreLoad reloaded = b_->load();
  ASSERT_EQ(reloaded.state, StoreState::kLoaded);
  accountsB_.list.replaceAccounts(reloaded.contents.accounts);
  accountsB_.list.addBan("192.0.2.99");
  const StoreResult saved = b_->save(accountsB_.list);
  EXPECT_TRUE(saved.ok) << saved.detail;
  EXPECT_EQ(query("SELECT password FROM vemo_accounts WHERE name = 'carol'"), "A");
}

}  // namespace
}  // namespace vemo::test
