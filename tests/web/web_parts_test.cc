// The web administration's pieces that take outside text: addresses with ports, the
// administrators' document, request bodies.
#include <gtest/gtest.h>

#include "accounts/password_hash.h"
#include "config/setting_rules.h"
#include "config/settings_names.h"
#include "net/host_port.h"
#include "web/web_admins.h"
#include "web/web_json.h"

namespace vemo {
namespace {

// Checks the pieces that turn outside text into web-administration values. parseHostPort accepts
// only a numeric IPv4 host or a bracketed IPv6 host, each followed by an explicit port.
// settingProblem applies the same address rule to the two address settings. parseWebAdmins must
// read back exactly what formatWebAdmins writes and refuse other shapes. accountFromJson applies a
// request body on top of a base Account, and accountJson shows an Account again. Each test walks a
// table of inputs and streams the input text, so a failure names its case.
TEST(HostPort, NumericAddressesWithPortsOnly) {
  struct Case {
    const char* text;
    const char* host;  // null: refused
    int port;
  };
  // A null host marks text the parser must refuse, and the port is then ignored. IPv6 hosts come
  // back in lower case ("2001:DB8::7" gives "2001:db8::7"). An unbracketed IPv6 host and a
  // bracketed IPv4 host are refused, and a name such as localhost is never resolved. The port must
  // be plain digits no greater than 65535, with nothing before or after it.
  const Case cases[] = {
      {"127.0.0.1:8021", "127.0.0.1", 8021},
      {"[::1]:8021", "::1", 8021},
      {"0.0.0.0:0", "0.0.0.0", 0},
      {"[2001:DB8::7]:443", "2001:db8::7", 443},
      {"::1:8021", nullptr, 0},
      {"[127.0.0.1]:80", nullptr, 0},
      {"localhost:80", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:+80", nullptr, 0},
      {"127.0.0.1:80 ", nullptr, 0},
      {"[::1:80", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto address = parseHostPort(c.text);
    // Acceptance must match the table exactly before host and port are compared.
    ASSERT_EQ(address.has_value(), c.host != nullptr) << c.text;
    if (address) {
      EXPECT_EQ(address->text(), c.host) << c.text;
      EXPECT_EQ(address->port(), c.port) << c.text;
    }
  }
  EXPECT_TRUE(isLoopback(*parseHostPort("127.8.0.1:1")));
  EXPECT_TRUE(isLoopback(*parseHostPort("[::1]:1")));
  EXPECT_FALSE(isLoopback(*parseHostPort("0.0.0.0:1")));
  EXPECT_FALSE(isLoopback(*parseHostPort("[::]:1")));
}

TEST(WebSettingRules, AddressesAreRefusedWhereTheyEnter) {
  // Both address settings follow one rule, and a refusal's message names the setting.
  for (const char* name : {kSettingWebAdminAddress, kSettingMetricsAddress}) {
    Setting record;
    record.name = name;
    record.kind = SettingKind::kString;
    record.persistent = true;
    // The empty string gives no problem, nor does a numeric host with a port.
    for (const char* good : {"", "127.0.0.1:8021", "[::]:9100"}) {
      record.stringValue = good;
      EXPECT_EQ(settingProblem(record), "") << name << " " << good;
    }
    // A host name, a bare port and a host without a port are each refused; only the presence of
    // the setting name in the message is checked, not the wording.
    for (const char* bad : {"localhost:8021", "8021", "127.0.0.1"}) {
      record.stringValue = bad;
      EXPECT_NE(settingProblem(record).find(name), std::string::npos) << name << " " << bad;
    }
  }
}

TEST(WebAdminsDocument, OnlyAWholeDocumentOfVersionOneIsRead) {
  // The second entry has an empty password and no tokens, so the round trip covers both a full and
  // an empty entry.
  const std::vector<WebAdmin> admins = {{"root", "$y$j9T$salt$hash", {"00ff"}}, {"ops", "", {}}};
  std::string error;
  const auto again = parseWebAdmins(formatWebAdmins(admins), error);
  ASSERT_TRUE(again) << error;
  ASSERT_EQ(again->size(), 2u);
  EXPECT_EQ((*again)[0].tokenDigests, admins[0].tokenDigests);
  // An empty document reads as an empty list rather than a failure.
  EXPECT_TRUE(parseWebAdmins("", error).value().empty());
  // Refused in turn: broken JSON, a top-level array, version 2, a version that is not a number, a
  // name with a space, a non-string password, a non-string token, and an entry with no tokens
  // field.
  for (const char* bad : {
           "{",
           "[]",
           R"({"version":2,"administrators":[]})",
           R"({"version":[1],"administrators":[]})",  // a version of another type
           R"({"version":1,"administrators":[{"name":"a b","password":"","tokens":[]}]})",
           R"({"version":1,"administrators":[{"name":"a","password":1,"tokens":[]}]})",
           R"({"version":1,"administrators":[{"name":"a","password":"","tokens":[1]}]})",
           R"({"version":1,"administrators":[{"name":"a","password":""}]})",
       }) {
    EXPECT_FALSE(parseWebAdmins(bad, error)) << bad;
  }
}

TEST(WebJson, AccountChangesTakeOnlyKnownFieldsOfTheRightType) {
  Account base("carol");
  base.password = "$y$stored";
  std::string error;
  // Only maxLogins is given, so the rest comes from base, and the password comes out as
  // kStoredPasswordMark rather than the stored hash.
  const auto kept = web::accountFromJson(web::Json{{"maxLogins", 4}}, base, error);
  ASSERT_TRUE(kept) << error;
  EXPECT_EQ(kept->password, kStoredPasswordMark) << "no password given keeps the stored one";
  EXPECT_EQ(kept->maxLogins, 4);
  // Each body is refused: a number sent as a string, a number too large for the field, a negative
  // ratio, a password in the $6$ form, a password with a newline, folders that are not an array,
  // an unknown rights word, a negative or string quota, a byte quota of 2^63 (one past the largest
  // signed 64-bit value), and the unknown field admin.
  for (const char* bad : {
           R"({"maxLogins":"4"})",
           R"({"maxLogins":1e99})",
           R"({"ratio":-2})",
           R"({"password":"$6$salt$hash"})",
           R"({"password":"a\nb"})",
           R"({"folders":{}})",
           R"({"folders":[{"path":"/x","rights":"fly"}]})",
           R"({"folders":[{"path":"/x","quotaBytes":-1}]})",
           R"({"folders":[{"path":"/x","quotaFiles":"9"}]})",
           R"({"folders":[{"path":"/x","quotaBytes":9223372036854775808}]})",
           R"({"admin":true})",
       }) {
    EXPECT_FALSE(web::accountFromJson(web::Json::parse(bad), base, error)) << bad;
  }
  // The shown account never carries a password field.
  EXPECT_FALSE(web::accountJson(*kept).contains("password"));
  // A folder's quota is set and shown with its folder, and its usage when there is one.
  const auto quota = web::accountFromJson(
      web::Json::parse(R"({"folders":[{"path":"/x","quotaBytes":5000000000,"quotaFiles":3}]})"),
      base, error);
  ASSERT_TRUE(quota) << error;
  ASSERT_EQ(quota->directories.size(), 1u);
  // 5,000,000,000 does not fit in 32 bits, so the byte quota must stay 64-bit from the body to the
  // folder.
  EXPECT_EQ(quota->directories[0].quotaBytes, 5'000'000'000u);
  EXPECT_EQ(quota->directories[0].quotaFiles, 3u);
  // The usage entry for /x supplies the 1234 and true that show as usedBytes and measured, next to
  // the quota taken from the Account.
  const web::Json shown = web::accountJson(*quota, {{"/x", 5'000'000'000, 3, 1234, 2, true}});
  EXPECT_EQ(shown["folders"][0]["quotaBytes"], 5'000'000'000u);
  EXPECT_EQ(shown["folders"][0]["usedBytes"], 1234u);
  EXPECT_EQ(shown["folders"][0]["measured"], true);
}

}  // namespace
}  // namespace vemo
