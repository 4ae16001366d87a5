// Password hashes: every crypt scheme an imported hash may use verifies, a wrong password
// never does, reversible passwords still work, and new hashes are yescrypt at the cost.
#include "accounts/password_hash.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vemo {
namespace {

using namespace std::string_literals;

// A hash as another server would have made it: libxcrypt's own salt for `prefix`.
std::string hashWith(const char* prefix, unsigned long cost, const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return "";
  }
  const auto work = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), setting, work.get());
  return hash == nullptr ? "" : hash;
}

TEST(PasswordHashTest, EverySchemeVerifiesAndRefusesWrongPasswords) {
  struct Case {
    const char* scheme;
    const char* prefix;  // null: the password is stored as given
    unsigned long cost;
  };
  const Case cases[] = {
      {"yescrypt", "$y$", 1},       {"gost-yescrypt", "$gy$", 1}, {"bcrypt", "$2b$", 4},
      {"sha512crypt", "$6$", 1000}, {"sha256crypt", "$5$", 1000}, {"md5crypt", "$1$", 0},
      {"reversible", nullptr, 0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.scheme);
    const std::string stored =
        row.prefix ? hashWith(row.prefix, row.cost, "Open Sesame") : "Open Sesame";
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(isPasswordHash(stored), row.prefix != nullptr);
    EXPECT_TRUE(passwordMatches("Open Sesame", stored));
    // The hash itself is no password either.
    for (const std::string& wrong : {"open sesame"s, "Open Sesam"s, "Open Sesame "s, ""s,
                                     "Open Sesame\0tail"s, row.prefix ? stored : "x"s}) {
      EXPECT_FALSE(passwordMatches(wrong, stored)) << "admitted \"" << wrong << "\"";
    }
  }
}

TEST(PasswordHashTest, EmptyStoredPasswordAdmitsOnlyNone) {
  EXPECT_TRUE(passwordMatches("", ""));
  EXPECT_FALSE(passwordMatches("x", ""));
}

TEST(PasswordHashTest, TellsHashesFromPasswords) {
  struct Case {
    std::string text;
    bool hash;
  };
  const Case cases[] = {
      {"secret", false},  // a password that happens to be a valid DES setting
      {"ab", false},
      {"", false},
      {"$", false},
      {"$x$abcdef", false},  // no scheme libxcrypt knows
      {"$y$j9T$salt\0more"s, false},
      {hashWith("$y$", 1, "pw"), true},
      {hashWith("$2b$", 4, "pw"), true},
      {hashWith("$6$", 1000, "pw"), true},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(isPasswordHash(row.text), row.hash) << row.text;
  }
}

TEST(PasswordHashTest, NewHashesAreSaltedYescryptAtTheCost) {
  const std::optional<std::string> first = hashPassword("pw", 1);
  const std::optional<std::string> second = hashPassword("pw", 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->rfind("$y$", 0), 0u) << *first;
  EXPECT_NE(*first, *second) << "two hashes of one password share a salt";
  EXPECT_TRUE(passwordMatches("pw", *first));
  EXPECT_FALSE(passwordMatches("pW", *first));
  // The cost is libxcrypt's "N" field: a higher cost makes a different setting.
  const std::optional<std::string> costly = hashPassword("pw", 3);
  ASSERT_TRUE(costly);
  const auto parameters = [](const std::string& hash) { return hash.substr(0, hash.find('$', 3)); };
  EXPECT_NE(parameters(*first), parameters(*costly));

  EXPECT_FALSE(hashPassword("pw", kPasswordHashCostLeast - 1));
  EXPECT_FALSE(hashPassword("pw", kPasswordHashCostMost + 1));
  EXPECT_FALSE(hashPassword("p\0w"s, 1)) << "a NUL would cut the password short";
}

}  // namespace
}  // namespace vemo
