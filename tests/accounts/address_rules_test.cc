// Per-account address rules: which addresses a table of allowed and denied lists admits
// (IPv4, IPv6, IPv4 written as mapped IPv6), how a login from outside them is answered
// (like a wrong password: a password is asked for, then refused), and their trailer in the
// accounts file, which a file without rules does not carry.
#include "accounts/address_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/account_list.h"
#include "accounts/accounts_file.h"
#include "support/standalone_accounts.h"

namespace vemo {
namespace {

Account ruled(const std::string& allowed, const std::string& denied,
              const std::string& password = "pw") {
  Account account("anna");
  account.password = password;
  account.allowedAddresses = allowed;
  account.deniedAddresses = denied;
  return account;
}

TEST(AddressRulesTest, ATableOfRulesAndAddresses) {
  struct Case {
    const char* allowed;
    const char* denied;
    const char* ip;
    bool admitted;
  };
  const Case cases[] = {
      {"", "", "203.0.113.9", true},  // no rules: from anywhere
      {"192.0.2.0/24", "", "192.0.2.77", true},
      {"192.0.2.0/24", "", "192.0.3.1", false},
      {"192.0.2.0/24, 198.51.100.7", "", "198.51.100.7", true},
      {"", "192.0.2.0/24", "192.0.2.1", false},
      {"", "192.0.2.0/24", "10.0.0.1", true},
      {"10.0.0.0/8", "10.1.0.0/16", "10.2.3.4", true},   // both: allowed and not denied
      {"10.0.0.0/8", "10.1.0.0/16", "10.1.3.4", false},  // denied wins
      {"2001:db8::/32", "", "2001:db8:1::5", true},
      {"2001:db8::/32", "", "2001:db9::5", false},
      {"", "2001:db8::1", "2001:db8::1", false},
      {"", "2001:db8::1", "2001:db8::2", true},
      {"192.0.2.0/24", "", "::ffff:192.0.2.5", true},   // a mapped IPv4 client
      {"::ffff:192.0.2.0/120", "", "192.0.2.5", true},  // a rule written mapped
      {"", "::ffff:192.0.2.5", "192.0.2.5", false},
      {"192.0.2.0/24", "", "2001:db8::5", false},  // an IPv4 rule admits no IPv6 client
      {"192.0.2.0/24", "", "not an address", false},
      {"", "", "not an address", true},
      {"garbage", "", "192.0.2.5", false},  // a list edited by hand wrongly admits no one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addressAdmitted(ruled(c.allowed, c.denied), c.ip), c.admitted)
        << "allowed \"" << c.allowed << "\" denied \"" << c.denied << "\" from " << c.ip;
  }
  EXPECT_EQ(addressRulesProblem(""), "");
  EXPECT_EQ(addressRulesProblem("192.0.2.0/24, 2001:db8::/32"), "");
  EXPECT_NE(addressRulesProblem("192.0.2.0/33"), "");
  EXPECT_NE(addressRulesProblem("example.org"), "");
}

TEST(AddressRulesTest, ALoginFromOutsideIsAnsweredAsAWrongPassword) {
  test::StandaloneAccounts state;
  AccountList& list = state.list;
  Account open = ruled("", "192.0.2.0/24", "");  // no password of its own
  open.name = "open";
  list.replaceAccounts({ruled("10.0.0.0/8", ""), open});
  const std::string right = "pw";
  const std::string wrong = "nope";
  // USER alone: a password is asked for from inside and outside alike.
  EXPECT_EQ(list.checkLogin("anna", nullptr, "192.0.2.1"), kLoginPasswordRequired);
  EXPECT_EQ(list.checkLogin("open", nullptr, "192.0.2.1"), kLoginPasswordRequired);
  EXPECT_EQ(list.checkLogin("open", nullptr, "10.0.0.1"), kLoginPasswordRequired);
  // The password still decides first; the address after it.
  EXPECT_EQ(list.checkLogin("anna", &wrong, "10.0.0.1"), kLoginRejected);
  EXPECT_EQ(list.checkLogin("anna", &right, "192.0.2.1"), kLoginAddressRefused);
  EXPECT_EQ(list.checkLogin("anna", &right, "10.0.0.1"), kLoginAdmitted);
  // Without a password of its own, any password will do where the rules admit.
  EXPECT_EQ(list.checkLogin("open", &wrong, "10.0.0.1"), kLoginAdmitted);
  EXPECT_EQ(list.checkLogin("open", &wrong, "192.0.2.1"), kLoginAddressRefused);
  // Only admitted logins are counted.
  for (const Account& account : list.snapshot()) {
    EXPECT_EQ(account.loggedInCount, 1) << account.name;
  }
}

TEST(AddressRulesTest, TheAccountsFileKeepsThemAndAFileWithoutRulesStaysAsItWas) {
  Account anna = ruled("10.0.0.0/8, 2001:db8::/32", "10.9.9.9");
  Account bob("bob");
  Account carol = ruled("", "192.0.2.0/24");
  carol.name = "carol";
  const TransferLogMark mark{42, 7};
  const std::string image = buildAccountsImage({anna, bob, carol}, {"198.51.100.1"}, mark);
  const std::optional<std::string> padded =
      decryptAccountsData(encryptAccountsImage(image, kBuiltInAccountsKey), kBuiltInAccountsKey);
  ASSERT_TRUE(padded);
  const std::optional<AccountsImage> read = parseAccountsImage(*padded);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->accounts.size(), 3u);
  EXPECT_EQ(read->accounts[0].allowedAddresses, anna.allowedAddresses);
  EXPECT_EQ(read->accounts[0].deniedAddresses, anna.deniedAddresses);
  EXPECT_EQ(read->accounts[1].allowedAddresses, "");
  EXPECT_EQ(read->accounts[2].deniedAddresses, "192.0.2.0/24");
  ASSERT_TRUE(read->transferMark);  // the mark comes first: earlier readers still find it
  EXPECT_EQ(read->transferMark->length, 42u);
  EXPECT_EQ(read->banList, std::vector<std::string>{"198.51.100.1"});

  // Without rules the image is the one every earlier version wrote, and reads back bare.
  const std::string bare = buildAccountsImage({Account("anna"), bob}, {}, mark);
  const std::string earlier = buildAccountsImage({Account("anna"), bob}, {});
  EXPECT_EQ(bare.size(), earlier.size() + 20);  // the mark alone follows
  const std::optional<AccountsImage> plain = parseAccountsImage(bare);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->accounts[0].allowedAddresses, "");
  EXPECT_EQ(plain->accounts[0].deniedAddresses, "");
  // A rule for an account that is not there is damage, not something to skip.
  std::string damaged = image;
  // carol's entry ends the image: her place (4 bytes), "" and "192.0.2.0/24", each ended.
  const std::size_t carolsPlace = damaged.size() - 4 - 1 - std::string("192.0.2.0/24").size() - 1;
  ASSERT_EQ(damaged[carolsPlace], 2);
  damaged[carolsPlace] = 9;
  EXPECT_FALSE(parseAccountsImage(damaged));
}

}  // namespace
}  // namespace vemo
