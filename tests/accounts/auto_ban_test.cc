// The blacklist and the auto-ban, driven by a test clock and the live settings.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_list.h"
#include "accounts/login_attempt_tracker.h"
#include "config/settings_names.h"
#include "config/settings_store.h"
#include "support/standalone_accounts.h"

namespace vemo {
namespace {

class AutoBanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.setClock([this] { return now_; });
    configure(true, 5, 30, 15);
  }
  void TearDown() override { configure(false, 0, 0, 0); }

  void configure(bool on, int attempts, int span, int duration) {
    SettingsStore& settings = state_.settings;
    settings.SetBool(kSettingAutoBan, on, true);
    settings.SetInt(kSettingAutoBanAttempts, attempts, true);
    settings.SetInt(kSettingAutoBanSpan, span, true);
    settings.SetInt(kSettingAutoBanDuration, duration, true);
  }

  void failAt(std::time_t at, const std::string& ip, BanPlaced expected) {
    now_ = at;
    EXPECT_EQ(list_.recordFailedLogin(ip), expected) << ip << " at " << at;
  }

  bool admitAt(std::time_t at, const std::string& ip) {
    now_ = at;
    return list_.admitConnection(ip);
  }

  test::StandaloneAccounts state_;
  AccountList& list_ = state_.list;
  std::time_t now_ = 1'000'000;
};

TEST_F(AutoBanTest, FifthFailureWithinTheSpanBansForAWhile) {
  const std::time_t t = 1'000'000;
  for (int i = 0; i < 4; ++i) {
    failAt(t + i, "10.0.0.7", BanPlaced::kNone);
    failAt(t + i, "10.0.0.8", BanPlaced::kNone);  // other addresses neither count nor reset
  }
  EXPECT_TRUE(admitAt(t + 5, "10.0.0.7"));
  failAt(t + 10, "10.0.0.7", BanPlaced::kTemporary);
  EXPECT_FALSE(admitAt(t + 11, "10.0.0.7"));
  EXPECT_TRUE(admitAt(t + 11, "10.0.0.8"));
  EXPECT_FALSE(list_.isBanned("10.0.0.7"));  // temporary: the listener lets it through

  // Reconnecting every ten minutes keeps restarting the 15-minute ban.
  std::time_t at = t + 11;
  for (int i = 0; i < 5; ++i) {
    at += 600;
    EXPECT_FALSE(admitAt(at, "10.0.0.7")) << i;
  }
  EXPECT_FALSE(admitAt(at + 900, "10.0.0.7"));  // still within the restarted 15 minutes
  EXPECT_TRUE(admitAt(at + 900 + 900 + 1, "10.0.0.7"));
}

TEST_F(AutoBanTest, SpanWindowIsInclusive) {
  configure(true, 2, 30, 15);
  failAt(100, "10.0.0.1", BanPlaced::kNone);
  failAt(130, "10.0.0.1", BanPlaced::kTemporary);  // exactly the span later still counts
  failAt(200, "10.0.0.2", BanPlaced::kNone);
  failAt(231, "10.0.0.2", BanPlaced::kNone);  // one second more and the first has aged out
}

TEST_F(AutoBanTest, ZeroDurationBansPermanently) {
  configure(true, 2, 30, 0);
  failAt(100, "10.0.0.1", BanPlaced::kNone);
  failAt(101, "10.0.0.1", BanPlaced::kPermanent);
  EXPECT_TRUE(list_.isBanned("10.0.0.1"));
  EXPECT_EQ(list_.banList(), std::vector<std::string>{"10.0.0.1"});
}

TEST_F(AutoBanTest, PendingBanTurnsPermanentWhenDurationBecomesZero) {
  configure(true, 1, 30, 15);
  failAt(100, "10.0.0.1", BanPlaced::kTemporary);
  configure(true, 1, 30, 0);
  EXPECT_FALSE(admitAt(101, "10.0.0.1"));
  EXPECT_TRUE(list_.isBanned("10.0.0.1"));  // from now on the listener drops it silently
  EXPECT_EQ(list_.banList().size(), 1u);
  EXPECT_TRUE(admitAt(102, "10.0.0.1"));  // the temporary entry is gone
}

TEST_F(AutoBanTest, ZeroAttemptsBansAtTheFirstFailure) {
  configure(true, 0, 30, 15);
  failAt(100, "10.0.0.1", BanPlaced::kTemporary);
  EXPECT_FALSE(admitAt(100, "10.0.0.1"));
}

TEST_F(AutoBanTest, SwitchedOffKeepsNoRecordAndAdmitsEveryone) {
  configure(true, 1, 30, 15);
  failAt(100, "10.0.0.1", BanPlaced::kTemporary);
  configure(false, 1, 30, 15);
  EXPECT_TRUE(admitAt(101, "10.0.0.1"));
  failAt(102, "10.0.0.2", BanPlaced::kNone);
  configure(true, 1, 30, 15);
  EXPECT_FALSE(admitAt(103, "10.0.0.1"));  // the pending ban was kept
  EXPECT_TRUE(admitAt(103, "10.0.0.2"));   // nothing was recorded while off
}

TEST(LoginAttemptTrackerTest, OneFailureListAndOneBanPerAddressHoweverManyFailures) {
  LoginAttemptTracker tracker;
  BanList bans;
  const AutoBanSettings settings{2, 30, 15};
  EXPECT_EQ(tracker.recordFailure("10.0.0.1", 10, settings, bans), BanPlaced::kNone);
  EXPECT_EQ(tracker.recordFailure("10.0.0.1", 11, settings, bans), BanPlaced::kTemporary);
  // Each failure at the limit restarts the one ban of the address instead of adding one.
  for (std::time_t at = 12; at < 1012; ++at) {
    ASSERT_EQ(tracker.recordFailure("10.0.0.1", at, settings, bans), BanPlaced::kTemporary);
  }
  EXPECT_EQ(tracker.temporaryBanCount(), 1u);
  EXPECT_EQ(tracker.failedAddressCount(), 1u);
  EXPECT_LE(tracker.failureCount(), 2u);  // no more than the limit needs are kept
  EXPECT_FALSE(tracker.admit("10.0.0.1", 1011 + 15 * 60, settings, bans));
  EXPECT_TRUE(tracker.admit("10.0.0.1", 1011 + 15 * 60 + 15 * 60 + 1, settings, bans));

  // Permanent bans too: one blacklist entry per address.
  const AutoBanSettings permanent{2, 30, 0};
  for (std::time_t at = 2000; at < 2010; ++at) {
    tracker.recordFailure("10.0.0.2", at, permanent, bans);
  }
  EXPECT_EQ(bans.entries(), std::vector<std::string>{"10.0.0.2"});
}

TEST(LoginAttemptTrackerTest, AdmissionLooksOnlyAtItsAddressAndExpiryRunsApart) {
  LoginAttemptTracker tracker;
  BanList bans;
  const AutoBanSettings settings{1, 30, 15};
  for (int i = 0; i < 1000; ++i) {
    tracker.recordFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), 100,
                          settings, bans);
  }
  EXPECT_EQ(tracker.temporaryBanCount(), 1000u);
  EXPECT_EQ(tracker.failedAddressCount(), 1000u);
  const std::time_t later = 100 + 15 * 60 + 1;
  // A new client is admitted without the expired entries of everybody else being swept
  // on its way in; an expired ban of its own address is simply over.
  EXPECT_TRUE(tracker.admit("10.9.9.9", later, settings, bans));
  EXPECT_TRUE(tracker.admit("10.1.0.7", later, settings, bans));
  EXPECT_GE(tracker.temporaryBanCount(), 998u);
  // The sweep works in bounded steps and leaves nothing behind.
  EXPECT_EQ(tracker.expire(later, settings, 100), 100u);
  while (tracker.expire(later, settings, 100) > 0) {
  }
  EXPECT_EQ(tracker.temporaryBanCount(), 0u);
  EXPECT_EQ(tracker.failedAddressCount(), 0u);
  EXPECT_EQ(tracker.failureCount(), 0u);
}

TEST_F(AutoBanTest, ExpiredEntriesAreSweptApartFromAdmission) {
  configure(true, 1, 30, 1);
  failAt(100, "10.0.0.1", BanPlaced::kTemporary);
  failAt(100, "10.0.0.2", BanPlaced::kTemporary);
  now_ = 100 + 61;
  list_.expireAutoBans();
  EXPECT_TRUE(admitAt(161, "10.0.0.1"));
  EXPECT_TRUE(admitAt(161, "10.0.0.2"));
  failAt(200, "10.0.0.1", BanPlaced::kTemporary);
  EXPECT_FALSE(admitAt(200, "10.0.0.1"));
}

TEST(BanListTest, AdministratorAddsOnceAutoBanAppends) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.addBan("10.0.0.7");
  list.addBan("10.0.0.7");
  list.addBan("10.0.0.8");
  EXPECT_EQ(list.banList(), (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));
  EXPECT_TRUE(list.isBanned("10.0.0.7"));
  EXPECT_FALSE(list.isBanned("10.0.0.70"));
  EXPECT_FALSE(list.isBanned("10.0.0"));
  list.removeBan("10.0.0.9");  // absent: nothing happens
  list.removeBan("10.0.0.7");
  EXPECT_EQ(list.banList(), std::vector<std::string>{"10.0.0.8"});
  EXPECT_FALSE(list.isBanned("10.0.0.7"));

  BanList raw;
  raw.append("1.1.1.1");
  raw.append("1.1.1.1");
  EXPECT_TRUE(raw.removeFirst("1.1.1.1"));
  EXPECT_EQ(raw.entries(), std::vector<std::string>{"1.1.1.1"});
}

// Servers sharing a store: the store's count of an address's failures (from every server)
// bans it here too, and a ban placed here is told to the others; bans told by others are
// placed here.
TEST_F(AutoBanTest, SharedFailuresBanOnEveryServer) {
  struct Told {
    std::string ip;
    std::time_t expiry;
  };
  struct Case {
    const char* name;
    std::optional<std::int32_t> shared;  // what the store counts for this failure
    int duration;                        // minutes; 0: for good
    BanPlaced expected;
    std::time_t expiry;  // told to the others
  };
  const std::time_t t = 2'000'000;
  const Case cases[] = {
      {"nothing shared: the own count decides", std::nullopt, 15, BanPlaced::kNone, -1},
      {"below the attempts", 4, 15, BanPlaced::kNone, -1},
      {"other servers' failures reach the attempts", 5, 15, BanPlaced::kTemporary, t + 15 * 60},
      {"for good", 7, 0, BanPlaced::kPermanent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::StandaloneAccounts state;
    AccountList& list = state.list;
    list.setClock([&] { return t; });
    SettingsStore& settings = state.settings;
    settings.SetBool(kSettingAutoBan, true, true);
    settings.SetInt(kSettingAutoBanAttempts, 5, true);
    settings.SetInt(kSettingAutoBanSpan, 30, true);
    settings.SetInt(kSettingAutoBanDuration, c.duration, true);
    std::vector<Told> told;
    int counted = 0;
    list.setSharedFailures(
        SharedFailures{[&](const std::string& ip, std::time_t when, std::int32_t span) {
                         EXPECT_EQ(ip, "10.0.0.9");
                         EXPECT_EQ(when, t);
                         EXPECT_EQ(span, 30);
                         ++counted;
                         return c.shared;
                       },
                       [&](const std::string& ip, std::time_t expiry) {
                         told.push_back({ip, expiry});
                       }});
    EXPECT_EQ(list.recordFailedLogin("10.0.0.9"), c.expected);
    EXPECT_EQ(counted, 1);
    const bool banned = c.expected != BanPlaced::kNone;
    EXPECT_EQ(list.admitConnection("10.0.0.9"), c.expected != BanPlaced::kTemporary);
    EXPECT_EQ(list.isBanned("10.0.0.9"), c.expected == BanPlaced::kPermanent);
    ASSERT_EQ(told.size(), banned ? 1u : 0u);
    if (banned) {
      EXPECT_EQ(told[0].ip, "10.0.0.9");
      EXPECT_EQ(told[0].expiry, c.expiry);
    }
  }
}

TEST_F(AutoBanTest, BansToldByAnotherServerArePlaced) {
  const std::time_t t = 1'000'000;
  now_ = t;
  list_.placeBan("10.0.0.1", t + 60);  // temporary: refused at admission until then
  list_.placeBan("10.0.0.2", 0);       // for good: on the blacklist
  list_.placeBan("10.0.0.3", t - 1);   // already over
  EXPECT_FALSE(admitAt(t + 59, "10.0.0.1"));
  EXPECT_FALSE(list_.isBanned("10.0.0.1"));
  EXPECT_TRUE(list_.isBanned("10.0.0.2"));
  EXPECT_EQ(list_.banList(), (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_TRUE(admitAt(t, "10.0.0.3"));
}

}  // namespace
}  // namespace vemo
