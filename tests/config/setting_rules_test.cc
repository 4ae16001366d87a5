// The setting rules every entry point shares, and start-up's repair of a file that
// breaks them.
#include "config/setting_rules.h"

#include <gtest/gtest.h>

#include "config/settings_defaults.h"
#include "config/settings_file.h"
#include "config/settings_names.h"

namespace vemo {
namespace {

// Builds an int record marked persistent. Only the name, kind and value matter to settingProblem,
// so one helper can feed it any name, known or not.
Setting intSetting(const std::string& name, std::int32_t value) {
  Setting record;
  record.name = name;
  record.kind = SettingKind::kInt;
  record.intValue = value;
  record.persistent = true;
  return record;
}

// Same as intSetting but of string kind. Pairing it with a name whose rule wants a number, as in
// "port as text", checks that the kind is tested before the range.
Setting textSetting(const std::string& name, const std::string& value) {
  Setting record;
  record.name = name;
  record.kind = SettingKind::kString;
  record.stringValue = value;
  record.persistent = true;
  return record;
}

TEST(SettingRulesTest, EachValueIsCheckedByItsSetting) {
  struct Case {
    const char* label;
    Setting record;
    // Only a substring is matched, so a case can pin just the part that carries the number, such
    // as "not 70000", without repeating the whole message.
    const char* problemHas;  // "" when the value is fine
  } cases[] = {
      {"port 21", intSetting("Port", 21), ""},
      {"port 65535", intSetting("Port", 65535), ""},
      {"port 65536", intSetting("Port", 65536), "Port must be a port from 1 to 65535"},
      {"port 70000", intSetting("Port", 70000), "not 70000"},
      {"port -1", intSetting("Port", -1), "not -1"},
      {"port 0", intSetting("Port", 0), "not 0"},
      {"port as text", textSetting("Port", "21"), "Port must be a whole number, not a text"},
      {"no implicit TLS port", intSetting("TlsImplicitPort", 0), ""},
      {"implicit TLS port 65536", intSetting("TlsImplicitPort", 65536), "from 0 to 65535"},
      {"hash cost 1", intSetting("PasswordHashCost", 1), ""},
      {"hash cost 11", intSetting("PasswordHashCost", 11), ""},
      {"hash cost 0", intSetting("PasswordHashCost", 0), "PasswordHashCost must be from 1 to 11"},
      {"hash cost 12", intSetting("PasswordHashCost", 12), "not 12"},
      {"no login cache", intSetting("LoginCacheSeconds", 0), ""},
      {"login cache -1", intSetting("LoginCacheSeconds", -1), "LoginCacheSeconds must be from 0"},
      {"login cache 3601", intSetting("LoginCacheSeconds", 3601), "not 3601"},
      {"transfer log never rotated", intSetting("TransferLogMaxSize", 0), ""},
      {"transfer log 4 GiB", intSetting("TransferLogMaxSize", 4194304), ""},
      {"transfer log -1", intSetting("TransferLogMaxSize", -1), "TransferLogMaxSize must be"},
      {"transfer log past 4 GiB", intSetting("TransferLogMaxSize", 4194305), "not 4194305"},
      {"keep one", intSetting("TransferLogKeep", 1), ""},
      {"keep none", intSetting("TransferLogKeep", 0), "TransferLogKeep must be from 1 to 1000"},
      {"keep 1001", intSetting("TransferLogKeep", 1001), "not 1001"},
      {"rescan off", intSetting("QuotaRescanSeconds", 0), ""},
      {"rescan daily", intSetting("QuotaRescanSeconds", 86400), ""},
      {"rescan negative", intSetting("QuotaRescanSeconds", -1),
       "QuotaRescanSeconds must be from 0 to 86400"},
      {"passive port 0", intSetting("PassivePortFirst", 0), "PassivePortFirst must be"},
      {"passive port 70000", intSetting("PassivePortLast", 70000), "PassivePortLast must be"},
      {"not an address", textSetting("ListenAddress", "not-an-address"), "numeric IPv4 or IPv6"},
      {"host name", textSetting("ListenAddress", "localhost"), "not \"localhost\""},
      {"every address", textSetting("ListenAddress", "::"), ""},
      {"every IPv4 address", textSetting("ListenAddress", "0.0.0.0"), ""},
      {"IPv4 loopback", textSetting("ListenAddress", "127.0.0.1"), ""},
      {"IPv6 loopback", textSetting("ListenAddress", "::1"), ""},
      {"name with 0x01", intSetting("Po\x01rt", 21), "printable"},
      {"name with a blank", intSetting("my name", 1), "printable"},
      {"empty name", intSetting("", 1), "must not be empty"},
      {"greeting of two lines", textSetting("Greeting", "Hello\r\nWorld"), ""},
      {"greeting with 0x07", textSetting("Greeting", "Hello\x07"), "holds 0x07"},
      {"log path with LF", textSetting("LogPath", "/var/log/a\nb"), "holds 0x0A"},
      {"certificate path with CR", textSetting("TlsCertFile", "/a\rb"), "holds 0x0D"},
      {"unknown text with LF", textSetting("Custom", "a\nb"), "Custom must not hold"},
      {"accounts key", textSetting("AccountsKey", "key\x01"), ""},
      {"other ints", intSetting("MaxUsers", -3), ""},
      {"Chinese", textSetting("Language", "zh"), ""},
      {"English", textSetting("Language", "en"), ""},
      {"language in capitals", textSetting("Language", "EN"), "\"zh\" (Chinese) or \"en\""},
      {"no language", textSetting("Language", ""), "not \"\""},
      {"language as a number", intSetting("Language", 1), "Language must be a text"},
      {"no balancers", textSetting("ProxyFrom", ""), ""},
      {"balancers of both families",
       textSetting("ProxyFrom", "10.0.0.5, 192.0.2.0/24 2001:db8::/32,::ffff:10.1.0.0/112"), ""},
      {"balancer host name", textSetting("ProxyFrom", "lb.example"),
       "ProxyFrom must list the balancers"},
      {"balancer prefix too long", textSetting("ProxyFrom", "10.0.0.0/33"), "10.0.0.0/33"},
      {"proxy protocol as text", textSetting("ProxyProtocol", "Yes"), "must be Yes or No"},
  };
  // Each case is checked on its own record, with no store behind it, so settingProblem sees the
  // value alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string problem = settingProblem(c.record);
    // An empty problemHas means the value must pass, and a passing value yields an empty string,
    // not some other marker.
    if (*c.problemHas == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      // The full message is streamed on failure, so a wrong wording shows at once next to the
      // expected fragment.
      EXPECT_NE(problem.find(c.problemHas), std::string::npos) << problem;
      // A message never carries the control bytes it complains about.
      for (const char byte : problem) {
        // The cast is needed because char may be signed, and bytes from 0x80 up would then compare
        // as negative and trip the check. Even CR and LF must not appear; the messages spell such
        // bytes as "0x0A" and the like instead.
        EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20) << problem;
      }
    }
  }
}

TEST(SettingRulesTest, FolderPathsHoldNoControlBytes) {
  // A blank inside a folder path is allowed; only control bytes are refused. A line feed is named
  // in words, while the escape byte (0x1b) is only required to give some message.
  EXPECT_EQ(folderPathProblem("/srv/ftp/pub lic"), "");
  EXPECT_NE(folderPathProblem("/srv/a\nb").find("line feed"), std::string::npos);
  EXPECT_NE(folderPathProblem("/srv/a\x1b[31m"), "");
}

TEST(SettingRulesTest, AChangeIsCheckedWithTheRangeItBelongsTo) {
  SettingsStore store;
  // Fills the store with the default table, building its paths from "/srv".
  applyDefaultSettings(store, "/srv");
  std::vector<Setting> live = store.Snapshot();
  // A value already live (a test's port 0) is not held against another change.
  for (Setting& record : live) {
    // Port 0 fails on its own ("port 0" above). Because it is the same in live and proposed, it
    // must not be reported: only changed values are held to the rules.
    if (record.name == kSettingPort) {
      record.intValue = 0;
    }
  }
  std::vector<Setting> proposed = live;
  setIntIn(proposed, kSettingMaxUsers, 5, true);
  EXPECT_TRUE(settingChangeProblems(live, proposed).empty());

  // 60000 then 50000 makes the pair run backwards. Each end is a valid port, so the only complaint
  // can come from checking the two together, and it is reported once, not once per end.
  setIntIn(proposed, kSettingPassivePortFirst, 60000, true);
  setIntIn(proposed, kSettingPassivePortLast, 50000, true);
  const std::vector<SettingProblem> reversed = settingChangeProblems(live, proposed);
  ASSERT_EQ(reversed.size(), 1u);
  EXPECT_NE(reversed[0].text.find("reversed"), std::string::npos) << reversed[0].text;

  // First equal to last, 60000 to 60000, is a range of one port and passes.
  setIntIn(proposed, kSettingPassivePortLast, 60000, true);  // one port is a range
  EXPECT_TRUE(settingChangeProblems(live, proposed).empty());
  // Port 70000 is now a change from the live 0 and fails, and the new name holding 0x01 fails too.
  // Two changes give two problems, the passive pair being good again.
  setIntIn(proposed, kSettingPort, 70000, true);
  setStringIn(proposed, "Bad\x01Name", "x", true);
  EXPECT_EQ(settingChangeProblems(live, proposed).size(), 2u);
}

TEST(SettingRulesTest, StartUpReplacesOnlyTheBadSettingsOfAFile) {
  SettingsStore store;
  applyDefaultSettings(store, "/srv");
  // The text holds four faults: Port 70000, a non-numeric ListenAddress, a name with 0x01, and the
  // reversed passive pair 60001 to 60000. The Greeting's escaped CR LF is allowed, and TlsForLogin
  // is good.
  ParseSettingsText(store,
                    "# TSettings v2\r\n\r\n"
                    "Port = 70000\r\n"
                    "MaxUsers = 7\r\n"
                    "ListenAddress = \"not-an-address\"\r\n"
                    "Greeting = \"Hi\\r\\nthere\"\r\n"
                    "Odd\x01Name = 5\r\n"
                    "PassivePortFirst = 60001\r\n"
                    "PassivePortLast = 60000\r\n"
                    "TlsForLogin = Yes\r\n");
  // Four report lines come back for those four faults; the test pins only their count and that
  // none echoes the 0x01 byte.
  const std::vector<std::string> lines = replaceBadSettings(store, "/srv");
  EXPECT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
  }
  // Bad values fall back to the defaults for the same install path. Both passive ends are reset,
  // although each was a valid port alone.
  EXPECT_EQ(store.GetInt(kSettingPort), 21);
  EXPECT_EQ(store.GetString(kSettingListenAddress), "::");
  EXPECT_EQ(store.GetInt(kSettingPassivePortFirst), 49152);
  EXPECT_EQ(store.GetInt(kSettingPassivePortLast), 65535);
  // The good ones stay, a TLS requirement among them.
  EXPECT_EQ(store.GetInt(kSettingMaxUsers), 7);
  EXPECT_EQ(store.GetString(kSettingGreeting), "Hi\r\nthere");
  EXPECT_TRUE(store.GetBool(kSettingTlsForLogin));
  // No record keeps a name that holds 0x01 after the repair.
  for (const Setting& record : store.Snapshot()) {
    EXPECT_EQ(record.name.find('\x01'), std::string::npos);
  }
  // After repair, the whole store passes the full check that start-up applies.
  EXPECT_TRUE(settingsProblems(store.Snapshot()).empty());
}

}  // namespace
}  // namespace vemo
