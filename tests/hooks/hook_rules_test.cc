// The hooks' settings are checked where every setting is: a bad value is refused with a
// message naming the setting, and a settings file holding one falls back to the default.
#include <gtest/gtest.h>

#include "config/hook_rules.h"
#include "config/setting_rules.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "config/settings_store.h"

namespace vemo {
namespace {

// Builds a persistent string setting as a settings file would hold it.
Setting text(const char* name, const std::string& value) {
  Setting record;
  record.kind = SettingKind::kString;
  record.name = name;
  record.stringValue = value;
  record.persistent = true;
  return record;
}

// Builds a persistent integer setting.
Setting number(const char* name, std::int32_t value) {
  Setting record;
  record.kind = SettingKind::kInt;
  record.name = name;
  record.intValue = value;
  record.persistent = true;
  return record;
}

TEST(HookRulesTest, ValuesAreAcceptedOrRefusedWithTheSettingNamed) {
  struct Case {
    Setting record;
    bool accepted;
  };
  // The rules these cases pin down. A command must be a JSON array of strings naming its program
  // by an absolute path, and must not contain NUL. Event lists are comma-separated known names,
  // with "*" meaning all and "" meaning none. Webhook URLs must be http or https with a host. The
  // timeout runs from 1 to 3600 and concurrency from 1 to 64. A setting stored with the wrong kind
  // is refused.
  const Case cases[] = {
      {text(kSettingHookCommand, ""), true},
      {text(kSettingHookCommand, R"(["/usr/local/bin/on-event", "a b", "$HOME;rm"])"), true},
      {text(kSettingHookCommand, "/usr/local/bin/on-event --verbose"), false},  // not JSON
      {text(kSettingHookCommand, "[]"), false},
      {text(kSettingHookCommand, R"(["on-event"])"), false},  // no shell looks it up
      {text(kSettingHookCommand, R"(["/bin/true", 1])"), false},
      {text(kSettingHookCommand, R"({"program": "/bin/true"})"), false},
      {text(kSettingHookCommand, R"(["/bin/true", "a\u0000b"])"), false},
      {text(kSettingHookEvents, "*"), true},
      {text(kSettingHookEvents, "upload, delete ,login_failed"), true},
      {text(kSettingHookEvents, ""), true},  // none
      {text(kSettingHookEvents, "upload,uplaod"), false},
      {text(kSettingWebhookEvents, "ban"), true},
      {text(kSettingWebhookEvents, "all"), false},
      {text(kSettingWebhookUrl, ""), true},
      {text(kSettingWebhookUrl, "https://hooks.example.org/vemo?x=1"), true},
      {text(kSettingWebhookUrl, "http://[::1]:8080/"), true},
      {text(kSettingWebhookUrl, "ftp://hooks.example.org/"), false},
      {text(kSettingWebhookUrl, "https://"), false},
      {text(kSettingWebhookUrl, "http://a b/"), false},
      {number(kSettingHookTimeout, 0), false},
      {number(kSettingHookTimeout, 1), true},
      {number(kSettingHookTimeout, 3600), true},
      {number(kSettingHookTimeout, 3601), false},
      {number(kSettingHookConcurrency, 0), false},
      {number(kSettingHookConcurrency, 64), true},
      {number(kSettingHookConcurrency, 65), false},
      {text(kSettingHookTimeout, "30"), false},  // the kind counts too
  };
  for (const Case& c : cases) {
    // An empty problem string means the value is accepted.
    const std::string problem = settingProblem(c.record);
    const std::string shown = c.record.name + " = " + c.record.stringValue + "/" +
                              std::to_string(c.record.intValue) + ": " + problem;
    EXPECT_EQ(problem.empty(), c.accepted) << shown;
    if (!c.accepted) {
      // Every refusal must name its setting, so a user can find the bad line.
      EXPECT_NE(problem.find(c.record.name), std::string::npos) << shown;
    }
  }
}

TEST(HookRulesTest, EventListsAndCommandsParse) {
  std::string problem;
  // Spaces around the "*" are ignored.
  EXPECT_EQ(parseHookEvents(" * ", &problem), kAllHookEvents);
  EXPECT_EQ(parseHookEvents("upload, rmdir", &problem),
            hookEventBit(HookEventKind::kUpload) | hookEventBit(HookEventKind::kRemoveFolder));
  EXPECT_EQ(parseHookEvents("", &problem), 0u);
  // An unknown name makes the parse fail, and the problem text quotes that name.
  EXPECT_FALSE(parseHookEvents("upload,,nothing", &problem));
  EXPECT_NE(problem.find("\"nothing\""), std::string::npos) << problem;

  // Each string is returned as decoded from JSON: "$HOME" stays literal, and the escaped quotes
  // come back as real quote characters.
  const auto argv = parseHookCommand(R"(["/bin/echo", "two words", "$HOME", "\"q\""])", nullptr);
  ASSERT_TRUE(argv);
  EXPECT_EQ(*argv, (std::vector<std::string>{"/bin/echo", "two words", "$HOME", "\"q\""}));
  // Blank text parses to an empty command list, not to a failure.
  EXPECT_EQ(parseHookCommand("  ", nullptr), std::vector<std::string>{});
}

TEST(HookRulesTest, ABadValueInTheSettingsFileTakesTheDefault) {
  SettingsStore store;
  // Defaults first, then two bad values and one good one. replaceBadSettings returns one line per
  // value it replaced: here the timeout goes back to 30 and the command to empty, while the valid
  // URL is kept.
  applyDefaultSettings(store, "/srv/vemo");
  store.SetInt(kSettingHookTimeout, 0, true);
  store.SetString(kSettingHookCommand, "rm -rf /", true);
  store.SetString(kSettingWebhookUrl, "https://hooks.example.org/in", true);
  const std::vector<std::string> lines = replaceBadSettings(store, "/srv/vemo");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(store.GetInt(kSettingHookTimeout), 30);
  EXPECT_EQ(store.GetString(kSettingHookCommand), "");
  EXPECT_EQ(store.GetString(kSettingWebhookUrl), "https://hooks.example.org/in");
}

}  // namespace
}  // namespace vemo
