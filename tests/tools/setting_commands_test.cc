// vemo-admin setting commands: kinds, refusals, and the round trip through VemoFTP.ini.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_fixture.h"
#include "config/settings_file.h"
#include "config/settings_store.h"
#include "platform/file_util.h"

namespace vemo::admin::test {
namespace {

// Tests of the vemo-admin "setting" and "check" commands, each run through the fixture's run()
// against an install folder holding VemoFTP.ini and VemoFTP.accounts. Values are set, read back
// with "setting get", checked in the raw file text for CRLF lines and quoted, escaped strings, and
// parsed again with the module's ParseSettingsText into a SettingsStore. Refused values must exit
// with kExitUsage or kExitFailed and leave the files byte-identical, and run-time settings such as
// InstallPath are shown but never written. Other tests cover a file without the settings header,
// LF line ends, a new AccountsKey, and "check" reporting problems without changing anything.
TEST_F(AdminTest, SettingsKeepOrChangeTheirKindThroughTheFile) {
  struct Case {
    std::vector<std::string> words;
    // The exit code expected from the set command itself.
    int code;
    std::string fileLine;  // the line the settings file holds afterwards ("" = none to check)
    std::string shown;     // what "setting get NAME" prints afterwards
  };
  // The cases run in order against one folder, so later ones see earlier results: after Port is
  // set to 2121, each refused Port case must still find that line.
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
      // A setting of the server's own keeps the kind the server reads it with.
      {{"setting", "set", "Stats", "2", "--string"}, kExitUsage, "\r\nStats = 0\r\n", ""},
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
    // Every case has at least four words, so words[3] exists; in the Bye case it is the "--" that
    // ends the options.
    SCOPED_TRACE(c.words[2] + " " + c.words[3]);
    const RunResult result = run(c.words);
    // Cases that expect a refusal still reach the file check below, which shows the refusal wrote
    // nothing.
    EXPECT_EQ(result.code, c.code) << result.err;
    const std::string file = readFileFrom(folder() + "/VemoFTP.ini", 0);
    // An empty fileLine always passes because find("") returns 0; that is how "none to check"
    // works.
    EXPECT_NE(file.find(c.fileLine), std::string::npos) << file;
    if (!c.shown.empty()) {
      // The value is read back by a second command, so it has to survive a write and a fresh read;
      // Hello, CR, LF and "World" must come back with \r, \n and the quotes escaped.
      EXPECT_EQ(run({"setting", "get", c.words[2]}).out, c.shown + "\n");
    }
  }
  // Three run-time settings were refused above; neither their names nor the value /elsewhere may
  // appear anywhere in the file.
  const std::string file = readFileFrom(folder() + "/VemoFTP.ini", 0);
  EXPECT_EQ(file.find("InstallPath"), std::string::npos);
  EXPECT_EQ(file.find("elsewhere"), std::string::npos);
  // The module's own parser reads back what the tool wrote.
  SettingsStore store;
  // The module's own parser must decode the tool's escaping of Greeting back to raw CR, LF and
  // quotes, and read -3 and the bool Custom as written.
  ParseSettingsText(store, file);
  EXPECT_EQ(store.GetString("Greeting"), "Hello\r\n\"World\"");
  EXPECT_EQ(store.GetInt("MaxUsers"), -3);
  EXPECT_TRUE(store.GetBool("Custom"));
}

// Names are matched as written, so "port" is not "Port"; InstallPath shows the folder itself, and
// BinLogPath is labelled run-time and not saved.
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

// Changing AccountsKey makes the tool rewrite VemoFTP.accounts under the new key: savedAccounts
// decodes it with that key and finds the one account and the ban, and the tool still lists anna
// afterwards.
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
  // After the key is emptied, the file decodes with the built-in key again.
  EXPECT_EQ(savedAccounts().accounts.at(0).name, "anna");
}

// Without the "# TSettings v2" header the file counts as foreign: get only warns, and set refuses.
TEST_F(AdminTest, AFileTheServerWouldNotReadIsNotWrittenOver) {
  std::filesystem::create_directories(folder());
  const std::string foreign = "[General]\nPort=2121\n";  // no header: somebody else's file
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", foreign));
  const RunResult shown = run({"setting", "get", "Port"});
  EXPECT_NE(shown.err.find("cannot be read"), std::string::npos) << shown.err;
  const RunResult refused = run({"setting", "set", "Port", "21"});
  EXPECT_EQ(refused.code, kExitFailed);
  EXPECT_NE(refused.err.find("not a settings file"), std::string::npos) << refused.err;
  // Byte-identical afterwards: the foreign file was neither rewritten nor replaced.
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.ini", 0), foreign);
}

// A file with bare LF line ends is still accepted for reading.
TEST_F(AdminTest, AFileWithLfLineEndsIsReadAndWrittenBackWithCrLf) {
  std::filesystem::create_directories(folder());
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", "# TSettings v2\n\nPort = 2121\n"));
  EXPECT_NE(run({"setting", "get", "Port"}).out.find("Port = 2121 (int)"), std::string::npos);
  ASSERT_EQ(run({"setting", "set", "MaxUsers", "9"}).code, kExitOk);
  // Setting one value rewrites the whole file, so even the untouched Port line now ends in CRLF.
  const std::string text = readFileFrom(folder() + "/VemoFTP.ini", 0);
  EXPECT_NE(text.find("\r\nPort = 2121\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMaxUsers = 9\r\n"), std::string::npos) << text;
}

TEST_F(AdminTest, SettingValuesTheServerCannotUseAreRefusedAndNothingIsStored) {
  // Writing a known value first gives a file to compare each refusal against.
  ASSERT_EQ(run({"setting", "set", "Port", "2121"}).code, kExitOk);
  const std::string before = readFileFrom(folder() + "/VemoFTP.ini", 0);
  struct Case {
    std::vector<std::string> words;
    // A piece of the expected error text.
    std::string errHas;
  } cases[] = {
      {{"setting", "set", "Port", "70000"}, "Port must be a port from 1 to 65535, not 70000"},
      {{"setting", "set", "Port", "65536"}, "not 65536"},
      {{"setting", "set", "Port", "--", "-1"}, "not -1"},
      {{"setting", "set", "Port", "0"}, "not 0"},
      {{"setting", "set", "Port", "21", "--string"}, "Port must be a whole number"},
      {{"setting", "set", "TlsImplicitPort", "65536"}, "from 0 to 65535 (0: none)"},
      {{"setting", "set", "ListenAddress", "not-an-address"}, "numeric IPv4 or IPv6"},
      {{"setting", "set", "PassivePortLast", "1000"}, "passive port range is reversed"},
      {{"setting", "set", "Bad\x01Name", "1", "--int"}, "printable"},
      {{"setting", "set", "LogPath", "/var/log/a\nb"}, "holds 0x0A"},
  };
  // Port must lie from 1 to 65535, so 70000, 65536 (one past), -1 and 0 fail, while
  // TlsImplicitPort also allows 0 for none; each refusal must say nothing was changed and leave
  // the file as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errHas);
    const RunResult result = run(c.words);
    EXPECT_EQ(result.code, kExitUsage) << result.err;
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
    // Bad\x01Name must be reported without its raw 0x01 byte.
    EXPECT_EQ(result.err.find('\x01'), std::string::npos) << "the name is echoed raw";
    EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.ini", 0), before);
  }
  // What the server can use is taken, and read back from the file unchanged.
  const std::vector<std::pair<std::string, std::string>> fine = {
      {"ListenAddress", "::"},
      {"ListenAddress", "0.0.0.0"},
      {"ListenAddress", "127.0.0.1"},
      {"TlsImplicitPort", "0"},
      {"Port", "21"},
      {"Greeting", "Files for C:\\"},
      {"Greeting", "Two\r\nlines\\"},
  };
  // Accepted values round-trip exactly through set and get --value, including a trailing backslash
  // and an embedded CRLF in Greeting.
  for (const auto& [name, value] : fine) {
    SCOPED_TRACE(name + " " + value);
    EXPECT_EQ(run({"setting", "set", name, value}).code, kExitOk);
    EXPECT_EQ(run({"setting", "get", name, "--value"}).out, value + "\n");
  }
}

TEST_F(AdminTest, CheckListsEachProblemOfTheFilesAndChangesNothing) {
  // No install folder yet: the server would start on defaults; nothing is made.
  RunResult result = run({"check"});
  EXPECT_EQ(result.code, kExitOk) << result.err;
  EXPECT_NE(result.out.find("OK"), std::string::npos);
  // check on a missing folder reports OK yet creates nothing.
  EXPECT_FALSE(std::filesystem::exists(folder()));

  ASSERT_TRUE(std::filesystem::create_directories(folder()));
  const std::string good = "# TSettings v2\r\n\r\nPort = 2121\r\nGreeting = \"Hi\"";
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", good));
  Account anna("anna");
  anna.directories = {{"/srv/ftp", kDefaultDirectoryPermissions}};
  ASSERT_TRUE(writeAccountsFile(folder() + "/VemoFTP.accounts", buildAccountsImage({anna}, {}),
                                kBuiltInAccountsKey));
  result = run({"check"});
  EXPECT_EQ(result.code, kExitOk) << result.err;
  // With valid files the whole of out is this one line.
  EXPECT_EQ(result.out, "OK: the settings and accounts in " + folder() + " are valid\n");

  // Three settings problems: Port above 65535, a non-numeric ListenAddress, and a passive range
  // whose last port is below its first; the newline in anna's added folder path makes four.
  const std::string bad =
      "# TSettings v2\r\n\r\nPort = 70000\r\nListenAddress = \"nowhere\"\r\n"
      "PassivePortFirst = 60001\r\nPassivePortLast = 60000\r\n";
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", bad));
  anna.directories.push_back({"/srv/a\nb", kDefaultDirectoryPermissions});
  ASSERT_TRUE(writeAccountsFile(folder() + "/VemoFTP.accounts", buildAccountsImage({anna}, {}),
                                kBuiltInAccountsKey));
  const std::string accountsBefore = readFileFrom(folder() + "/VemoFTP.accounts", 0);
  result = run({"check"});
  EXPECT_EQ(result.code, kExitFailed);
  // On failure nothing goes to out; each problem and the count go to err.
  EXPECT_EQ(result.out, "");
  for (const char* problem :
       {"not 70000", "\"nowhere\"", "passive port range is reversed",
        "user \"anna\": a folder path must not hold control bytes", "4 problems in"}) {
    EXPECT_NE(result.err.find(problem), std::string::npos) << problem << "\n" << result.err;
  }
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.ini", 0), bad);
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.accounts", 0), accountsBefore);

  // An accounts file that cannot be read is a problem of its own.
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.ini", good));
  // Good settings beside a garbage accounts file leave the accounts file as the only problem.
  ASSERT_TRUE(writeWholeFile(folder() + "/VemoFTP.accounts", "not an accounts file"));
  result = run({"check"});
  EXPECT_EQ(result.code, kExitFailed);
  EXPECT_NE(result.err.find("VemoFTP.accounts: cannot be read"), std::string::npos) << result.err;
  EXPECT_TRUE(std::filesystem::exists(folder() + "/VemoFTP.accounts"));  // not moved aside
}

}  // namespace
}  // namespace vemo::admin::test
