// vemo-admin user commands and passwords, run in-process against a temporary folder.
#include <gtest/gtest.h>

#include "accounts/password_hash.h"
#include "cli_fixture.h"

namespace vemo::admin::test {
namespace {

TEST_F(AdminTest, AddListAndDeleteUsers) {
  runSteps({
      {{"user", "add", "anna"}, "", kExitOk, "Added user \"anna\"", ""},
      {{"user", "add", "bob"}, "", kExitOk, "", ""},
      {{"user", "add", "anna"}, "", kExitFailed, "", "user \"anna\" already exists"},
      {{"user", "add", "Anna"}, "", kExitOk, "", ""},  // names are case-sensitive
      {{"user", "add", ""}, "", kExitFailed, "", "empty"},
      {{"user", "add", std::string(256, 'x')}, "", kExitFailed, "", "at most 255 bytes"},
      {{"user", "list"}, "", kExitOk, "anna\nbob\nAnna\n", ""},
      {{"user", "delete", "carol"}, "", kExitFailed, "", "no user \"carol\""},
      {{"user", "delete", "bob"}, "", kExitOk, "", ""},
      {{"user", "show", "bob"}, "", kExitFailed, "", "no user \"bob\""},
  });
  const AccountsImage saved = savedAccounts();
  ASSERT_EQ(saved.accounts.size(), 2u);
  EXPECT_EQ(saved.accounts[0].name, "anna");
  EXPECT_EQ(saved.accounts[1].name, "Anna");
  EXPECT_EQ(saved.accounts[0].timeoutSeconds, 300);
}

TEST_F(AdminTest, PasswordComesFromStandardInputOnly) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  struct Case {
    std::vector<std::string> words;
    std::string input;
    int code;
    std::string stored;  // the password in the file afterwards
  };
  const Case cases[] = {
      {{"user", "password", "anna"}, "s3cret\n", kExitOk, "s3cret"},
      {{"user", "password", "anna"}, "dos line\r\nignored\n", kExitOk, "dos line"},
      {{"user", "password", "anna"}, "no line end", kExitOk, "no line end"},
      // Refusals leave the last password in place.
      {{"user", "password", "anna"}, "", kExitFailed, "no line end"},
      {{"user", "password", "anna"}, "\n", kExitFailed, "no line end"},
      {{"user", "password", "anna"}, std::string(256, 'p') + "\n", kExitFailed, "no line end"},
      {{"user", "password", "anna"}, std::string(10000, 'p'), kExitFailed, "no line end"},
      {{"user", "password", "anna", "hunter2"}, "", kExitUsage, "no line end"},
      {{"user", "password", "anna", "--password=hunter2"}, "", kExitUsage, "no line end"},
      {{"user", "password", "nobody"}, "x\n", kExitFailed, "no line end"},
      {{"user", "password", "anna", "--clear"}, "", kExitOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back() + " / " + c.input.substr(0, 20));
    const RunResult result = run(c.words, c.input);
    EXPECT_EQ(result.code, c.code) << result.err;
    // A password typed on the command line by mistake is never repeated back.
    EXPECT_EQ(result.err.find("hunter2"), std::string::npos);
    // Stored as a hash of what was typed; none stays none.
    const std::string saved = savedAccounts().accounts.at(0).password;
    EXPECT_EQ(saved.empty(), c.stored.empty());
    EXPECT_TRUE(passwordMatches(c.stored, saved)) << saved;
  }
}

TEST_F(AdminTest, ShowTellsWhetherAPasswordIsSetButNeverShowsIt) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  ASSERT_EQ(run({"user", "password", "anna"}, "topsecret\n").code, kExitOk);
  ASSERT_EQ(run({"user", "set", "anna", "--max-logins", "2", "--max-logins-per-ip=1", "--timeout",
                 "600", "--max-upload", "50", "--max-download", "100", "--ratio", "3"})
                .code,
            kExitOk);
  const RunResult shown = run({"user", "show", "anna"});
  EXPECT_EQ(shown.code, kExitOk);
  EXPECT_EQ(shown.out.find("topsecret"), std::string::npos);
  EXPECT_NE(shown.out.find("Password:           set"), std::string::npos);
  EXPECT_NE(shown.out.find("Ratio:              3:1"), std::string::npos);

  const AccountsImage image = savedAccounts();
  ASSERT_EQ(image.accounts.size(), 1u);
  const Account& saved = image.accounts[0];
  EXPECT_EQ(saved.maxLogins, 2);
  EXPECT_EQ(saved.maxLoginsPerIp, 1);
  EXPECT_EQ(saved.timeoutSeconds, 600);
  EXPECT_EQ(saved.maxUploadKBps, 50);
  EXPECT_EQ(saved.maxDownloadKBps, 100);
  EXPECT_EQ(saved.ratio, 3);
}

TEST_F(AdminTest, LimitValuesAreCheckedBeforeAnythingChanges) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  runSteps({
      {{"user", "set", "anna", "--ratio", "off", "--timeout", "-5"},
       "",
       kExitUsage,
       "",
       "--timeout"},
      {{"user", "set", "anna", "--max-logins", "2147483648"}, "", kExitUsage, "", "--max-logins"},
      {{"user", "set", "anna", "--max-logins", "12abc"}, "", kExitUsage, "", "--max-logins"},
      {{"user", "set", "anna"}, "", kExitUsage, "", "at least one"},
      {{"user", "set", "anna", "--speed", "3"}, "", kExitUsage, "", "no option --speed"},
      {{"user", "set", "anna", "--ratio", "2", "--ratio", "3"}, "", kExitUsage, "", "twice"},
      {{"user", "set", "anna", "--ratio"}, "", kExitUsage, "", "needs a value"},
  });
  EXPECT_EQ(savedAccounts().accounts.at(0).timeoutSeconds, 300);
  ASSERT_EQ(run({"user", "set", "anna", "--ratio", "4"}).code, kExitOk);
  ASSERT_EQ(run({"user", "set", "anna", "--ratio", "off"}).code, kExitOk);
  EXPECT_EQ(savedAccounts().accounts.at(0).ratio, 0);
}

TEST_F(AdminTest, AddressRulesAreSetShownAndCheckedFirst) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  runSteps({
      {{"user", "set", "anna", "--allow", "10.0.0.0/8, 2001:db8::/32", "--deny", "10.9.0.0/16"},
       "",
       kExitOk,
       "updated",
       ""},
      {{"user", "set", "anna", "--deny", "10.0.0.0/33"}, "", kExitUsage, "", "--deny"},
      {{"user", "set", "anna", "--allow", "example.org"}, "", kExitUsage, "", "--allow"},
      {{"user", "show", "anna"},
       "",
       kExitOk,
       "Allowed addresses:  10.0.0.0/8, 2001:db8::/32\nDenied addresses:   10.9.0.0/16\n",
       ""},
      {{"user", "show", "anna", "--json"}, "", kExitOk, "\"deniedAddresses\":\"10.9.0.0/16\"", ""},
  });
  EXPECT_EQ(savedAccounts().accounts.at(0).allowedAddresses, "10.0.0.0/8, 2001:db8::/32");
  EXPECT_EQ(savedAccounts().accounts.at(0).deniedAddresses, "10.9.0.0/16");
  ASSERT_EQ(run({"user", "set", "anna", "--allow", ""}).code, kExitOk);
  EXPECT_EQ(savedAccounts().accounts.at(0).allowedAddresses, "");
  EXPECT_EQ(savedAccounts().accounts.at(0).deniedAddresses, "10.9.0.0/16");
}

TEST_F(AdminTest, CommandLineMistakesAreUsageErrors) {
  runSteps({
      {{}, "", kExitUsage, "", "no command"},
      {{"frobnicate"}, "", kExitUsage, "", "unknown command 'frobnicate'"},
      {{"user"}, "", kExitUsage, "", "list, show, add, delete, password, set"},
      {{"user", "rename", "a"}, "", kExitUsage, "", "unknown command 'user rename'"},
      {{"user", "add"}, "", kExitUsage, "", "arguments missing"},
      {{"user", "add", "a", "b"}, "", kExitUsage, "", "too many"},
      {{"stats", "yesterday"}, "", kExitUsage, "", "unknown period"},
  });
  // Nothing above may have touched the install folder.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(AdminTest, HelpNamesEveryCommand) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  for (const char* command :
       {"user list", "user show", "user add", "user delete", "user password", "user set",
        "folder list", "folder add", "folder remove", "folder rights", "folder quota", "ban list",
        "ban add", "ban remove", "setting list", "setting get", "setting set", "stats"}) {
    EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;
  }
  EXPECT_EQ(run({"user", "add", "x", "--help"}).code, kExitOk);
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

}  // namespace
}  // namespace vemo::admin::test
