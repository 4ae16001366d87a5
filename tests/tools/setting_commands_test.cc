// vemo-admin setting commands: kinds, refusals, and the round trip through VemoFTP.ini.
#include <gtest/gtest.h>

#include "admin_fixture.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/file_util.h"

namespace vemo::admin::test {
namespace {

TEST_F(AdminTest, SettingsKeepOrChangeTheirKindThroughTheFile) {
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string fileLine;  // the line the settings file holds afterwards ("" = none to check)
    std::string shown;     // what "setting get NAME" prints afterwards
  };
  const Case cases[] = {
      {{"setting", "set", "Port", "2121"}, kExitOk, "\r\nPort = 2121\r\n", "Port = 2121 (int)"},
      {{"setting", "set", "Active", "yes"}, kExitOk, "\r\nActive = Yes\r\n", "Active = Yes (bool)"},
      {{"setting", "set", "MaxUsers", "-3"},
       kExitOk,
       "\r\nMaxUsers = -3\r\n",
       "MaxUsers = -3 (int)"},
      {{"setting", "set", "Greeting", "Hello\r\n\"World\""},
       kExitOk,
       "\r\nGreeting = \"Hello\\r\\n\\\"World\\\"\"\r\n",
       "Greeting = \"Hello\\r\\n\\\"World\\\"\" (string)"},
      {{"setting", "set", "Bye", "--", "--so long"}, kExitOk, "\r\nBye = \"--so long\"\r\n", ""},
      // An explicit kind changes it; a new name needs one.
      {{"setting", "set", "Stats", "2", "--string"},
       kExitOk,
       "\r\nStats = \"2\"\r\n",
       "Stats = \"2\" (string)"},
      {{"setting", "set", "Custom", "7"}, kExitFailed, "", ""},
      {{"setting", "set", "Custom", "7", "--int"},
       kExitOk,
       "\r\nCustom = 7\r\n",
       "Custom = 7 (int)"},
      {{"setting", "set", "Custom", "on", "--bool"},
       kExitOk,
       "\r\nCustom = Yes\r\n",
       "Custom = Yes (bool)"},
      // Values that do not fit the kind, and names the file cannot hold.
      {{"setting", "set", "Port", "21x"}, kExitUsage, "\r\nPort = 2121\r\n", ""},
      {{"setting", "set", "Port", "4294967296"}, kExitUsage, "\r\nPort = 2121\r\n", ""},
      {{"setting", "set", "AutoBan", "maybe"}, kExitUsage, "\r\nAutoBan = No\r\n", ""},
      {{"setting", "set", "Port", "1", "--int", "--bool"}, kExitUsage, "", ""},
      {{"setting", "set", "my name", "1", "--int"}, kExitUsage, "", ""},
      // Worked out at run time, never saved.
      {{"setting", "set", "InstallPath", "/elsewhere"}, kExitFailed, "", ""},
      {{"setting", "set", "BinLogPath", "/elsewhere"}, kExitFailed, "", ""},
      {{"setting", "set", "MainDialog", "yes"}, kExitFailed, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[2] + " " + c.words[3]);
    const RunResult result = run(c.words);
    EXPECT_EQ(result.code, c.code) << result.err;
    const std::string file = readFileFrom(folder() + "/VemoFTP.ini", 0);
    EXPECT_NE(file.find(c.fileLine), std::string::npos) << file;
    if (!c.shown.empty()) {
      EXPECT_EQ(run({"setting", "get", c.words[2]}).out, c.shown + "\n");
    }
  }
  const std::string file = readFileFrom(folder() + "/VemoFTP.ini", 0);
  EXPECT_EQ(file.find("InstallPath"), std::string::npos);
  EXPECT_EQ(file.find("elsewhere"), std::string::npos);
  // The module's own parser reads back what the tool wrote.
  SettingsStore store;
  ParseSettingsText(store, file);
  EXPECT_EQ(store.GetString("Greeting"), "Hello\r\n\"World\"");
  EXPECT_EQ(store.GetInt("MaxUsers"), -3);
  EXPECT_TRUE(store.GetBool("Custom"));
}

TEST_F(AdminTest, GetShowsKindsAndRunTimeSettings) {
  runSteps({
      {{"setting", "get", "Port"}, "", kExitOk, "Port = 21 (int)\n", ""},
      {{"setting", "get", "Port", "--value"}, "", kExitOk, "21\n", ""},
      {{"setting", "get", "port"}, "", kExitFailed, "", "no setting \"port\""},
      {{"setting", "get", "InstallPath", "--value"}, "", kExitOk, folder() + "\n", ""},
      {{"setting", "get", "BinLogPath"}, "", kExitOk, "(string, run-time, not saved)", ""},
      {{"setting", "list"},
       "",
       kExitOk,
       "... = Yes (bool)\nLogPath = \"" + folder() + "/VemoFTP.log\"",
       ""},
  });
  // Reading creates nothing.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(AdminTest, NewAccountsKeyEnciphersTheAccountsFileAnew) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  ASSERT_EQ(run({"ban", "add", "10.1.2.3"}).code, kExitOk);
  ASSERT_EQ(run({"setting", "set", "AccountsKey", "a much better key", "--string"}).code, kExitOk);
  const AccountsImage saved = savedAccounts("a much better key");
  ASSERT_EQ(saved.accounts.size(), 1u);
  EXPECT_EQ(saved.banList, std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(run({"user", "list"}).out, "anna\n");
  // Back to the built-in key by emptying it.
  ASSERT_EQ(run({"setting", "set", "AccountsKey", ""}).code, kExitOk);
  EXPECT_EQ(savedAccounts().accounts.at(0).name, "anna");
}

TEST_F(AdminTest, AFileTheServerWouldNotReadIsNotWrittenOver) {
  std::filesystem::create_directories(folder());
  const std::string foreign = "[General]\nPort=2121\n";  // no header: somebody else's file
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", foreign));
  const RunResult shown = run({"setting", "get", "Port"});
  EXPECT_NE(shown.err.find("cannot be read"), std::string::npos) << shown.err;
  const RunResult refused = run({"setting", "set", "Port", "21"});
  EXPECT_EQ(refused.code, kExitFailed);
  EXPECT_NE(refused.err.find("not a settings file"), std::string::npos) << refused.err;
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.ini", 0), foreign);
}

TEST_F(AdminTest, AFileWithLfLineEndsIsReadAndWrittenBackWithCrLf) {
  std::filesystem::create_directories(folder());
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", "# TSettings v2\n\nPort = 2121\n"));
  EXPECT_NE(run({"setting", "get", "Port"}).out.find("Port = 2121 (int)"), std::string::npos);
  ASSERT_EQ(run({"setting", "set", "MaxUsers", "9"}).code, kExitOk);
  const std::string text = readFileFrom(folder() + "/VemoFTP.ini", 0);
  EXPECT_NE(text.find("\r\nPort = 2121\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMaxUsers = 9\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vemo::admin::test
