// Logins against password hashes: the slow verification runs without the list's lock,
// an account replaced meanwhile is checked as it now stands, and the login cache
// remembers only verified pairs and forgets them when the password changes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "accounts/account_list.h"
#include "accounts/password_hash.h"
#include "config/settings_names.h"
#include "support/standalone_accounts.h"

namespace vemo {
namespace {

using namespace std::chrono_literals;

// The one directory, /srv/ftp at default permissions, is what permissionsFor is expected to report
// for files below it; the password is stored as given, so it may be plain text or a hash.
Account accountWith(const std::string& name, const std::string& password) {
  Account account(name);
  account.password = password;
  account.directories.push_back({"/srv/ftp", kDefaultDirectoryPermissions});
  return account;
}

// The least cost keeps each hash made by the tests quick to compute and to verify.
std::string hashOf(const std::string& password) {
  return hashPassword(password, kPasswordHashCostLeast).value_or("");
}

// Holds the first verification open until released, so a test can act while a login is
// half-way.
struct HeldVerifier {
  // `entered` lets the test wait until the first verification has begun; `release` lets the test
  // decide when that verification may go on.
  std::latch entered{1};
  std::latch release{1};
  std::atomic<int> calls{0};

  // Only the call that finds `calls` at 0 blocks; every later call goes straight to
  // passwordMatches, so other logins are never held.
  bool operator()(std::string_view password, std::string_view stored) {
    if (calls++ == 0) {
      entered.count_down();
      release.wait();
    }
    return passwordMatches(password, stored);
  }
};

TEST(LoginCheckTest, VerificationHoldsNoLockOthersNeed) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  list.replaceAccounts({accountWith("anna", hashOf("slow")), accountWith("bob", "quick")});
  HeldVerifier verifier;
  // The lambda forwards to the verifier by reference, because a struct holding latches and an
  // atomic cannot be copied.
  list.setPasswordVerifier([&](std::string_view p, std::string_view s) { return verifier(p, s); });

  const std::string slow = "slow";
  // anna's login runs on its own thread, so this thread can act while that login is held inside
  // verification.
  std::future<int> login =
      std::async(std::launch::async, [&] { return list.checkLogin("anna", &slow, "10.0.0.1"); });
  verifier.entered.wait();
  // While anna's password is being verified, other sessions look up accounts, check
  // rights and log in.
  std::future<bool> others = std::async(std::launch::async, [&] {
    const std::string quick = "quick";
    return list.findAccount("anna") != nullptr &&
           list.permissionsFor("bob", "/srv/ftp/file") == kDefaultDirectoryPermissions &&
           list.checkLogin("bob", &quick, "10.0.0.2") == kLoginAdmitted && !list.snapshot().empty();
  });
  // The wait is bounded to ten seconds so that a lock held during verification fails the test
  // instead of hanging it; the release comes before any get so the held login can always finish.
  const bool finished = others.wait_for(10s) == std::future_status::ready;
  verifier.release.count_down();
  EXPECT_TRUE(finished) << "a login's verification blocked other sessions";
  EXPECT_TRUE(others.get());
  EXPECT_EQ(login.get(), kLoginAdmitted);
  EXPECT_EQ(list.snapshot()[0].loggedInCount, 1);
}

TEST(LoginCheckTest, AccountReplacedDuringVerificationIsCheckedAsItStands) {
  struct Case {
    const char* name;
    const char* typed;
    bool deleted;  // the account is gone instead of getting a new password
    int expected;
  };
  // Every row is rejected: the typed password was verified against the old hash, and by the time
  // the result arrives the account no longer has that password.
  const Case cases[] = {
      {"old password, changed meanwhile", "old", false, kLoginRejected},
      {"new password, changed meanwhile", "new", false, kLoginRejected},  // the old check failed
      {"old password, account deleted", "old", true, kLoginRejected},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    test::StandaloneAccounts state;
    AccountList& list = state.list;
    list.replaceAccounts({accountWith("anna", hashOf("old"))});
    HeldVerifier verifier;
    list.setPasswordVerifier(
        [&](std::string_view p, std::string_view s) { return verifier(p, s); });
    const std::string typed = row.typed;
    std::future<int> login =
        std::async(std::launch::async, [&] { return list.checkLogin("anna", &typed, "10.0.0.1"); });
    verifier.entered.wait();
    // An empty list deletes anna; otherwise she returns with a hash of "new".
    const std::vector<Account> replacement =
        row.deleted ? std::vector<Account>{}
                    : std::vector<Account>{accountWith("anna", hashOf("new"))};
    std::future<void> replaced =
        std::async(std::launch::async, [&] { list.replaceAccounts(replacement); });
    // The replacement must finish while the first verification is still held, proving it does not
    // wait for the login.
    const bool finished = replaced.wait_for(10s) == std::future_status::ready;
    verifier.release.count_down();
    EXPECT_TRUE(finished) << "a login's verification held up the replacement";
    replaced.get();
    EXPECT_EQ(login.get(), row.expected);
  }
}

TEST(LoginCheckTest, CacheHoldsOnlyVerifiedPairsOfTheCurrentPassword) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  state.settings.SetInt(kSettingLoginCacheSeconds, 180, true);
  list.replaceAccounts({accountWith("anna", hashOf("pw")), accountWith("bob", hashOf("pw"))});
  // `verified` counts real hash checks, so a step whose count does not rise was answered from the
  // cache.
  int verified = 0;
  list.setPasswordVerifier([&](std::string_view password, std::string_view stored) {
    ++verified;
    return passwordMatches(password, stored);
  });
  struct Step {
    const char* what;
    const char* name;
    const char* typed;
    const char* newPassword;  // set before the login when not null
    int expected;
    bool verifies;  // the hash is computed (no cache hit)
  };
  const Step steps[] = {
      {"first login", "anna", "pw", nullptr, kLoginAdmitted, true},
      {"again: from the cache", "anna", "pw", nullptr, kLoginAdmitted, false},
      {"wrong password", "anna", "pW", nullptr, kLoginRejected, true},
      {"wrong again: never cached", "anna", "pW", nullptr, kLoginRejected, true},
      {"another account, same password", "bob", "pw", nullptr, kLoginAdmitted, true},
      {"password changed: old one", "anna", "pw", "changed", kLoginRejected, true},
      {"password changed: new one", "anna", "changed", nullptr, kLoginAdmitted, true},
      {"new one from the cache", "anna", "changed", nullptr, kLoginAdmitted, false},
      {"back to the first password", "anna", "pw", "pw", kLoginAdmitted, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Both accounts are replaced together, which changes anna's stored hash before her login in
    // this step.
    if (step.newPassword != nullptr) {
      list.replaceAccounts(
          {accountWith("anna", hashOf(step.newPassword)), accountWith("bob", hashOf("pw"))});
    }
    const int before = verified;
    const std::string typed = step.typed;
    EXPECT_EQ(list.checkLogin(step.name, &typed, "10.0.0.1"), step.expected);
    EXPECT_EQ(verified > before, step.verifies);
    // Each step's login is released before the next one, whatever its result.
    list.releaseLogin(step.name, "10.0.0.1");
  }
  // "LoginCacheSeconds" = 0: nothing is remembered, not even what was before.
  state.settings.SetInt(kSettingLoginCacheSeconds, 0, true);
  const std::string pw = "pw";
  // With the cache at zero seconds, both of these logins must run the hash check, including one
  // right after the other.
  for (int login = 0; login < 2; ++login) {
    const int before = verified;
    EXPECT_EQ(list.checkLogin("anna", &pw, "10.0.0.1"), kLoginAdmitted);
    EXPECT_GT(verified, before) << "login " << login << " came from the cache";
  }
}

}  // namespace
}  // namespace vemo
