// The commit of administrators' changes: what it takes from the copies, what it keeps of
// the running state, and the files it leaves.
#include "core/admin_commit.h"

#include <gtest/gtest.h>

#include <memory>

#include "accounts/accounts_file.h"
#include "config/settings_file.h"
#include "config/settings_names.h"
#include "core/server_core.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

class AdminCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the core at the empty temporary folder, where the settings and accounts files are
    // written.
    core_.loadInstallFolder(dir_.path());
    Account anna("anna");
    anna.password = "old";
    // One account, anna, with the password "old", so commits can be seen to replace it.
    core_.accounts().replaceAccounts({anna});
  }

  // The settings file as the next start reads it.
  std::unique_ptr<SettingsStore> reread() {
    // A fresh store holds only what the file gives, so each check reads what was written and not
    // what the core keeps.
    auto store = std::make_unique<SettingsStore>();
    loadSettingsFile(*store, dir_.file("VemoFTP.ini"));
    return store;
  }

  test::TempDir dir_;
  ServerCore core_{ServerCore::Mode::kFilesOnly};
};

TEST_F(AdminCommitTest, ActiveAndStatsKeepTheirLiveValuesUnlessTaken) {
  struct Case {
    const char* name;
    CommitFlags flags;
    bool active;
    std::int32_t stats;
  };
  const Case cases[] = {
      {"kept", {}, true, 2},
      {"active taken", {true, false}, false, 2},
      {"stats taken", {false, true}, true, 0},
      {"both taken", {true, true}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy was made while the server was stopped; since then it was started.
    core_.settings().SetBool(kSettingServerActive, false, true);
    core_.settings().SetInt(kSettingStatisticsPeriod, 0, true);
    std::vector<Setting> copy = core_.settings().Snapshot();
    setIntIn(copy, kSettingPort, 2121, true);
    core_.settings().SetBool(kSettingServerActive, true, true);
    core_.settings().SetInt(kSettingStatisticsPeriod, 2, true);

    // The flags say whether the copy's Active and Stats are taken; left unset, the live values are
    // kept in both the store and the file.
    ASSERT_TRUE(commitAdminChanges(core_, core_.accounts().snapshot(), copy, c.flags));
    EXPECT_EQ(core_.settings().GetInt(kSettingPort), 2121);
    EXPECT_EQ(core_.settings().GetBool(kSettingServerActive), c.active);
    EXPECT_EQ(core_.settings().GetInt(kSettingStatisticsPeriod), c.stats);
    const std::unique_ptr<SettingsStore> saved = reread();
    EXPECT_EQ(saved->GetInt(kSettingPort), 2121);
    EXPECT_EQ(saved->GetBool(kSettingServerActive), c.active);
    // The saved file agrees with the live store on both values in every case.
    EXPECT_EQ(saved->GetInt(kSettingStatisticsPeriod), c.stats);
  }
}

TEST_F(AdminCommitTest, AccountsAreReplacedKeepingLiveTotalsAndBothFilesAreWritten) {
  std::vector<Account> copy = core_.accounts().snapshot();
  // Counted after the copy was made: the commit must keep it although the copy holds no such
  // total.
  core_.accounts().findAccount("anna")->addBytesDownloaded(1000);  // a transfer meanwhile
  copy[0].password = "new";
  copy.emplace_back("bob");
  // The ban is added only to the live state, yet it must reach the accounts file.
  core_.accounts().addBan("192.0.2.1");  // the blacklist is not part of the copy

  ASSERT_TRUE(commitAdminChanges(core_, copy, core_.settings().Snapshot()));
  const std::shared_ptr<Account> anna = core_.accounts().findAccount("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->password, "new");
  EXPECT_EQ(anna->bytesDownloaded(), 1000u);
  const AccountsFileRead file =
      readAccountsFile(dir_.file("VemoFTP.accounts"), kBuiltInAccountsKey);
  ASSERT_EQ(file.state, AccountsFileState::kLoaded);
  ASSERT_EQ(file.image.accounts.size(), 2u);
  EXPECT_EQ(file.image.accounts[1].name, "bob");
  EXPECT_EQ(file.image.banList, std::vector<std::string>{"192.0.2.1"});
  // The settings file is written too, with the socket path built from the install folder.
  EXPECT_EQ(reread()->GetString(kSettingAdminSocket), dir_.file("VemoFTP.sock"));
}

TEST_F(AdminCommitTest, ANewAccountsKeyIsNamedBeforeTheAccountsUseIt) {
  std::vector<Setting> copy = core_.settings().Snapshot();
  setStringIn(copy, kSettingAccountsKey, "another key", true);
  // The accounts file is then read with the key from the saved settings. It loads only if the
  // settings name the new key and the accounts were written with that same key.
  ASSERT_TRUE(commitAdminChanges(core_, core_.accounts().snapshot(), copy));
  const std::unique_ptr<SettingsStore> saved = reread();
  EXPECT_EQ(readAccountsFile(dir_.file("VemoFTP.accounts"), accountsKey(*saved)).state,
            AccountsFileState::kLoaded);
}

TEST_F(AdminCommitTest, AnEditStartsFromTheLiveStateAndCanBeDropped) {
  // A callback returning false drops the edit, so the live accounts stay and no accounts file is
  // written.
  const EditResult dropped = editAndCommit(core_, [](AdminState& state) {
    state.accounts.clear();
    return false;
  });
  EXPECT_EQ(dropped, EditResult::kDropped);
  EXPECT_NE(core_.accounts().findAccount("anna"), nullptr);
  EXPECT_FALSE(pathExists(dir_.file("VemoFTP.accounts")));

  core_.settings().SetInt(kSettingMaxUsers, 7, true);  // made elsewhere, before the edit
  // The edit starts from the live state, so the MaxUsers change made just before reaches the saved
  // file.
  const EditResult saved = editAndCommit(core_, [](AdminState& state) {
    state.accounts.emplace_back("carl");
    return true;
  });
  EXPECT_EQ(saved, EditResult::kSaved);
  EXPECT_NE(core_.accounts().findAccount("carl"), nullptr);
  EXPECT_EQ(reread()->GetInt(kSettingMaxUsers), 7);

  // A folder that cannot hold the files: the change is live, and the caller hears it.
  core_.settings().SetString(kSettingInstallPath, dir_.file("missing/folder"), false);
  EXPECT_EQ(editAndCommit(core_, [](AdminState&) { return true; }), EditResult::kNotSaved);
}

}  // namespace
}  // namespace vemo
