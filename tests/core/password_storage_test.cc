// Stored passwords: an older accounts file's passwords become hashes when the server
// loads it (and the file is written back at once), the admin channel's answers never
// carry a password, and a commit that names none keeps the stored one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "config/settings_defaults.h"
#include "config/settings_names.h"
#include "core/admin_change.h"
#include "core/admin_commit.h"
#include "core/admin_protocol.h"
#include "core/server_core.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// This fragment of the log line is written when a start hashes stored passwords. Counting it shows
// how many starts did so.
constexpr char kUpgradeLine[] = "were replaced by their hashes";

// The search resumes one past each match's start, so overlapping occurrences are each counted.
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

Account accountWith(const std::string& name, const std::string& password) {
  Account account(name);
  account.password = password;
  return account;
}

class PasswordStorageTest : public ::testing::Test {
 protected:
  // An install folder as an earlier version left it: passwords stored as given.
  void writeOldFolder(bool reversible, const std::vector<Account>& accounts) {
    ServerCore files(ServerCore::Mode::kFilesOnly);
    applyDefaultSettings(files.settings(), folder_.path());
    files.settings().SetBool(kSettingReversiblePasswords, reversible, true);
    files.accounts().replaceAccounts(accounts);
    ASSERT_TRUE(files.saveInstallFolder());
  }

  // The file is read from disk with the built-in key rather than through a core, so the test sees
  // what a start actually wrote back.
  std::vector<Account> savedAccounts() {
    const AccountsFileRead read =
        readAccountsFile(accountsFilePath(folder_.path()), kBuiltInAccountsKey);
    EXPECT_EQ(read.state, AccountsFileState::kLoaded);
    return read.image.accounts;
  }

  std::string logText() const { return readFileFrom(folder_.file("VemoFTP.log"), 0); }

  test::TempDir folder_;
};

TEST_F(PasswordStorageTest, PasswordsStoredAsGivenAreHashedWhenTheServerLoadsThem) {
  // The least cost keeps the test quick. This hash stands for one from another server and must be
  // stored unchanged, not hashed again.
  const std::string imported = hashPassword("from elsewhere", kPasswordHashCostLeast).value();
  for (const bool reversible : {false, true}) {
    SCOPED_TRACE(reversible ? "ReversiblePasswords = Yes" : "ReversiblePasswords = No");
    writeOldFolder(reversible, {accountWith("anna", "wonderland"), accountWith("bob", ""),
                                accountWith("carl", imported), accountWith("dora", "builder")});
    const std::size_t linesBefore = countOf(logText(), kUpgradeLine);
    // Two starts run: the first may hash and write back, and the second must find nothing left to
    // do. Logins must succeed after each, whether the stored form is plain or hashed.
    for (int start = 0; start < 2; ++start) {
      ServerCore core;
      core.loadInstallFolder(folder_.path());
      const std::string anna = "wonderland";
      EXPECT_EQ(core.accounts().checkLogin("anna", &anna, "10.0.0.1"), kLoginAdmitted);
      // bob's password is empty, and a login without a password (null) is admitted for him.
      EXPECT_EQ(core.accounts().checkLogin("bob", nullptr, "10.0.0.1"), kLoginAdmitted);
    }
    const std::vector<Account> saved = savedAccounts();
    ASSERT_EQ(saved.size(), 4u);
    // Saved accounts keep the order given to writeOldFolder: anna, bob, carl, dora.
    EXPECT_EQ(saved[1].password, "");
    EXPECT_EQ(saved[2].password, imported) << "a hash from another server is kept as given";
    if (reversible) {
      EXPECT_EQ(saved[0].password, "wonderland");
      // With reversible passwords on, the plain text stays and no upgrade line is written.
      EXPECT_EQ(countOf(logText(), kUpgradeLine), linesBefore);
    } else {
      EXPECT_TRUE(isPasswordHash(saved[0].password)) << saved[0].password;
      EXPECT_TRUE(passwordMatches("wonderland", saved[0].password));
      EXPECT_TRUE(passwordMatches("builder", saved[3].password));
      // Said once, at the start that hashed them; the second start found nothing to do.
      EXPECT_EQ(countOf(logText(), kUpgradeLine), linesBefore + 1) << logText();
      // Two passwords are hashed, anna's and dora's. bob's empty password and carl's existing hash
      // are not counted.
      EXPECT_NE(logText().find(" 2 passwords"), std::string::npos) << logText();
      // The plain password never reaches the log.
      EXPECT_EQ(logText().find("wonderland"), std::string::npos);
    }
  }
}

TEST_F(PasswordStorageTest, ChannelAnswersShowOnlyWhetherAPasswordIsSet) {
  struct Case {
    const char* password;
    const char* shown;
  };
  const std::string hash = hashPassword("pw", kPasswordHashCostLeast).value();
  const Case cases[] = {
      {"", ""}, {"plain", kStoredPasswordMark}, {hash.c_str(), kStoredPasswordMark}};
  for (const Case& row : cases) {
    const Account account = accountWith("anna", row.password);
    const std::string line = channel::joinFields(channel::accountFields(account));
    // Field 1 of an account line is the password field. Without kCarried it is empty when no
    // password is set and kStoredPasswordMark otherwise, whether the stored form is plain or
    // hashed.
    EXPECT_EQ(channel::accountFields(account)[1], row.shown);
    if (*row.password != '\0') {
      EXPECT_EQ(line.find(row.password), std::string::npos) << line;
    }
    // A fingerprint, which travels in answers too, holds nothing of the password.
    EXPECT_EQ(channel::accountFingerprint(account),
              channel::accountFingerprint(accountWith("anna", *row.password ? "other" : "")));
  }
}

TEST_F(PasswordStorageTest, ACommitKeepsTheStoredPasswordUnlessItNamesANewOne) {
  const std::string stored = hashPassword("old", kPasswordHashCostLeast).value();
  struct Case {
    const char* name;
    std::string sent;  // the password field of the put-user
    bool exists;
    std::string expected;  // the password afterwards; "refused": the commit is refused
  };
  const Case cases[] = {
      {"the mark keeps it", kStoredPasswordMark, true, stored},
      {"a new password replaces it", "new", true, "new"},
      {"empty clears it", "", true, ""},
      {"the mark on a new account", kStoredPasswordMark, false, "refused"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    AdminState state;
    Account live = accountWith("anna", stored);
    live.ratio = 1;
    if (row.exists) {
      state.accounts.push_back(live);
    }
    Account sent = live;
    sent.password = row.sent;
    sent.ratio = 4;
    // The head names the live account's fingerprint as the version being replaced, or kAbsent for
    // an account that does not exist yet. The body carries the password field as sent.
    std::vector<std::vector<std::string>> body = {channel::withHead(
        {"put-user", row.exists ? channel::accountFingerprint(live) : channel::kAbsent},
        channel::accountFields(sent, channel::PasswordField::kCarried))};
    std::string error;
    const std::optional<std::vector<AdminChange>> changes = parseCommitBody(body, error);
    ASSERT_TRUE(changes) << error;
    // applyToCopies returns an empty string on success and the reason otherwise. The ratio change
    // from 1 to 4, checked below, shows the rest of the account applied.
    const std::string problem = applyToCopies(*changes, state);
    if (row.expected == "refused") {
      // On a new account the mark has no stored password to keep, so the commit is refused.
      EXPECT_NE(problem, "");
      continue;
    }
    ASSERT_EQ(problem, "");
    ASSERT_EQ(state.accounts.size(), 1u);
    EXPECT_EQ(state.accounts[0].password, row.expected);
    EXPECT_EQ(state.accounts[0].ratio, 4);
  }
}

}  // namespace
}  // namespace vemo
