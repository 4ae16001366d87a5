// The checks every administrator's change passes, and a commit body refused whole when
// one of its lines breaks them.
#include "core/admin_change.h"

#include <gtest/gtest.h>

#include "config/settings_names.h"
#include "core/admin_protocol.h"

namespace vemo {
namespace {

TEST(AdminChangeTest, AccountChecks) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> folders;
    bool good;
  };
  // Names run from 1 to 255 bytes with no control byte or NUL. Folders must be absolute and
  // non-empty with no line break. The last case is refused with /srv/pub and /home/pub both ending
  // in "pub".
  const Case cases[] = {
      {"plain", "anna", {"/srv/ftp", "/home/anna"}, true},
      {"the root", "anna", {"/"}, true},
      {"empty name", "", {}, false},
      {"longest name", std::string(255, 'a'), {}, true},
      {"name too long", std::string(256, 'a'), {}, false},
      {"zero byte", std::string("an\0na", 5), {}, false},
      {"line break", "an\nna", {}, false},
      {"control byte", "an\x01na", {}, false},
      {"relative folder", "anna", {"srv/ftp"}, false},
      {"empty folder", "anna", {""}, false},
      {"line break in folder", "anna", {"/srv/f\ntp"}, false},
      {"two folders, one name", "anna", {"/srv/pub", "/home/pub"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Account account(c.name);
    for (const std::string& path : c.folders) {
      // Every folder gets the same read and list rights; only the paths vary between cases.
      account.directories.push_back({path, kFileRead | kDirList});
    }
    const std::optional<std::string> problem = checkAccount(account);
    // A good account yields no problem. A refused one must yield a non-empty message, which is
    // printed when the expectation fails.
    EXPECT_EQ(!problem.has_value(), c.good) << problem.value_or("");
    if (problem) {
      EXPECT_FALSE(problem->empty());
    }
  }
}

TEST(AdminChangeTest, SettingAndAddressChecks) {
  Setting port;
  port.name = kSettingPort;
  port.intValue = 2121;
  port.persistent = true;
  // A persistent Port of 2121 passes, so checkSetting returns no problem.
  EXPECT_FALSE(checkSetting(port));
  Setting runTime = port;
  runTime.persistent = false;
  // The same record not marked persistent is refused with a message about being worked out at run
  // time.
  EXPECT_NE(checkSetting(runTime).value_or("").find("worked out at run time"), std::string::npos);
  Setting blank = port;
  blank.name = "Two words";
  EXPECT_TRUE(checkSetting(blank));
  // A name with a blank and an empty name are both refused.
  EXPECT_TRUE(checkSettingName(""));

  std::vector<Setting> live = {port};
  std::vector<Setting> proposed = live;
  proposed[0].intValue = 70000;
  // One changed value out of range gives one problem, and its text names the setting.
  const std::vector<std::string> problems = checkSettingValues(live, proposed);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find(kSettingPort), std::string::npos) << problems[0];
  EXPECT_TRUE(checkSettingValues(live, live).empty());

  for (const char* good : {"10.0.0.7", "2001:db8::7", "::ffff:10.0.0.7"}) {
    // Accepted ban addresses are single numeric host addresses of either family, including the
    // IPv4-mapped IPv6 form.
    EXPECT_FALSE(checkBanAddress(good)) << good;
  }
  for (const char* bad : {"0.0.0.0", "::", "host.example", "10.0.0", ""}) {
    // Refused: the all-zero addresses of both families, a host name, a three-part IPv4 and the
    // empty string.
    EXPECT_TRUE(checkBanAddress(bad)) << bad;
  }
  // IPv6 text comes back lower-case and compressed. IPv4 with a leading zero is refused, not
  // rewritten.
  EXPECT_EQ(clientAddressText("2001:DB8:0:0::7"), "2001:db8::7");
  EXPECT_EQ(clientAddressText("010.0.0.7"), std::nullopt);
}

// A body is taken whole or not at all, and the error names the first line that is not a
// change (counting the request line as line 1).
TEST(AdminChangeTest, CommitBodyRefusedAtItsFirstBadLine) {
  using Fields = std::vector<std::string>;
  Account good("anna");
  good.directories.push_back({"/srv/ftp", kFileRead});
  Account controlName("an\x01na");
  Setting port;
  port.name = kSettingPort;
  port.intValue = 2121;
  port.persistent = true;
  const Fields goodUser =
      channel::withHead({"put-user", channel::kAbsent}, channel::accountFields(good));
  const Fields goodFolder = channel::folderFields(good.directories[0]);
  struct Case {
    const char* what;
    std::vector<Fields> body;
    int badLine;  // 0: taken
  };
  const Case cases[] = {
      {"user with folder, ban, set",
       {goodUser,
        goodFolder,
        {"ban-add", "10.0.0.7"},
        channel::withHead({"set", "-"}, channel::settingFields(port))},
       0},
      {"user with a control byte",
       {{"ban-add", "10.0.0.7"},
        channel::withHead({"put-user", channel::kAbsent}, channel::accountFields(controlName))},
       3},
      {"ban of no client's address", {{"ban-add", "0.0.0.0"}}, 2},
      {"any entry may be taken off", {{"ban-remove", "0.0.0.0"}}, 0},
      {"folder line missing", {goodUser}, 2},
      {"unknown verb", {{"rename-user", "-", "a", "b"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    // On refusal no changes come back at all, and error names the bad line.
    const std::optional<std::vector<AdminChange>> changes = parseCommitBody(c.body, error);
    if (c.badLine == 0) {
      EXPECT_TRUE(changes.has_value()) << error;
    } else {
      EXPECT_FALSE(changes.has_value());
      EXPECT_EQ(error, "line " + std::to_string(c.badLine) +
                           " of the commit is not a change this module takes");
    }
  }
}

}  // namespace
}  // namespace vemo
