// vemo-admin export, import and store copy on a stopped server's files: a round trip
// keeps every shape of account, a document at fault changes nothing and says where, and
// a copy brings both the records and the totals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "accounts/accounts_file.h"
#include "accounts/password_hash.h"
#include "config/settings_defaults.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "logs/server_log.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "store/file_store.h"
#include "tools/cli_fixture.h"

namespace vemo::admin::test {
namespace {

constexpr std::uint64_t kBig = (6ULL << 30) + 3;  // past 32 bits

Account shaped(const std::string& name, const std::string& password,
               std::vector<AccountDirectory> folders, std::uint64_t down, std::uint64_t up) {
  Account account(name);
  account.password = password;
  account.directories = std::move(folders);
  account.ratio = 2;
  account.maxLogins = 3;
  account.maxLoginsPerIp = 1;
  account.timeoutSeconds = 120;
  account.maxUploadKBps = 64;
  account.maxDownloadKBps = 128;
  account.setBytesDownloaded(down);
  account.setBytesUploaded(up);
  return account;
}

class StoreCommandsTest : public AdminTest {
 protected:
  void writeAccounts(const std::string& installFolder, const std::vector<Account>& accounts,
                     const std::vector<std::string>& bans) {
    ASSERT_TRUE(makeFolders(installFolder, 0750));
    ASSERT_TRUE(writeAccountsFile(installFolder + "/VemoFTP.accounts",
                                  buildAccountsImage(accounts, bans), kBuiltInAccountsKey));
  }
  std::string other() const { return dir_.file("other"); }
};

TEST_F(StoreCommandsTest, ExportThenImportIntoAFreshFolderGivesTheSameStore) {
  const std::vector<Account> accounts = {
      shaped("nopass", "", {}, 0, 0),
      shaped("hashed", "$y$j9T$abcdefgh$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", {}, 1, 2),
      shaped("folders", "pw",
             {{"/srv/ftp/a", kFileRead | kDirList | kDirSubdirs},
              {"/srv/ftp b/c", kFileRead | kFileWrite | kFileDelete | kFileAppend | kDirCreate |
                                   kDirList | kDirRemove | kDirSubdirs},
              {"/", 0}},
             0, 0),
      shaped("big", "x", {{"/srv", kFileRead}}, kBig, kBig + 1),
      shaped("utf8 名前", "p", {}, 5, 0),
  };
  const std::vector<std::string> bans = {"10.0.0.7", "2001:db8::1"};
  writeAccounts(folder(), accounts, bans);

  const std::string file = dir_.file("backup.json");
  const RunResult exported = run({"export", file});
  ASSERT_EQ(exported.code, kExitOk) << exported.err;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string document = readFileFrom(file, 0);
  EXPECT_NE(document.find(std::to_string(kBig)), std::string::npos) << document;
  EXPECT_NE(document.find("\"rights\": \"read,list,subdirs\""), std::string::npos) << document;

  const RunResult imported = runAdminOn(other(), {"import", file});
  ASSERT_EQ(imported.code, kExitOk) << imported.err;
  // The fresh folder exports the very same document, and its file holds the same store.
  const RunResult again = runAdminOn(other(), {"export"});
  ASSERT_EQ(again.code, kExitOk) << again.err;
  EXPECT_EQ(again.out, document);
  const AccountsFileRead read =
      readAccountsFile(other() + "/VemoFTP.accounts", kBuiltInAccountsKey);
  ASSERT_EQ(read.state, AccountsFileState::kLoaded);
  ASSERT_EQ(read.image.accounts.size(), accounts.size());
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    SCOPED_TRACE(accounts[i].name);
    const Account& got = read.image.accounts[i];
    EXPECT_EQ(got.name, accounts[i].name);
    // A password an older file held as given leaves only as its hash; a hash as it was.
    const std::string& given = accounts[i].password;
    if (given.empty() || isPasswordHash(given)) {
      EXPECT_EQ(got.password, given);
    } else {
      EXPECT_TRUE(isPasswordHash(got.password)) << got.password;
      EXPECT_TRUE(passwordMatches(given, got.password));
      EXPECT_EQ(document.find("\"password\": \"" + given + "\""), std::string::npos);
    }
    EXPECT_EQ(got.directories, accounts[i].directories);
    EXPECT_EQ(got.maxDownloadKBps, 128);
    EXPECT_EQ(got.bytesDownloaded(), accounts[i].bytesDownloaded());
    EXPECT_EQ(got.bytesUploaded(), accounts[i].bytesUploaded());
  }
  EXPECT_EQ(read.image.banList, bans);
}

TEST_F(StoreCommandsTest, ADocumentAtFaultIsRefusedWithItsLineAndFieldAndNothingChanges) {
  struct Case {
    const char* name;
    std::string text;
    std::string errHas;
  };
  const std::string head = "{\n  \"vemoStore\": 1,\n  \"accounts\": [\n";
  const std::string tail = "  ]\n}\n";
  const Case cases[] = {
      {"not JSON", head + "    {\"name\": \"anna\",\n", "line 4: not JSON"},
      {"empty", "", "line 1: not JSON"},
      {"wrong type", head + "    {\"name\": \"anna\",\n     \"ratio\": \"three\"}\n" + tail,
       "line 5: accounts[0].ratio: must be a whole number"},
      {"unknown right",
       head + "    {\"name\": \"anna\", \"folders\": [\n      {\"path\": \"/srv\",\n" +
           "       \"rights\": \"read,fly\"}]}\n" + tail,
       "line 6: accounts[0].folders[0].rights:"},
      {"bad name", head + "    {\"name\": \"ok\"},\n    {\"name\": \"an\\u0001na\"}\n" + tail,
       "line 5: accounts[1].name:"},
      {"twice the same name", head + "    {\"name\": \"ok\"},\n    {\"name\": \"ok\"}\n" + tail,
       "line 5: accounts[1].name: a second user"},
      {"bad address",
       head + tail.substr(0, 4) + ",\n  \"bans\": [\"10.0.0.1\",\n    \"999.1.1.1\"]\n}\n",
       "line 7: bans[1]:"},
      {"unknown field", head + "    {\"name\": \"anna\", \"pasword\": \"x\"}\n" + tail,
       "line 4: accounts[0].pasword: not a field"},
      {"other version", "{\"vemoStore\": 2, \"accounts\": []}", "line 1: vemoStore:"},
      {"negative total", head + "    {\"name\": \"anna\",\n  \"uploaded\": -1}\n" + tail,
       "line 5: accounts[0].uploaded: must not be negative"},
  };
  writeAccounts(folder(), {shaped("keep", "pw", {}, 7, 8)}, {"10.9.9.9"});
  const std::string before = readFileFrom(folder() + "/VemoFTP.accounts", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.file("bad.json");
    ASSERT_TRUE(writeWholeFile(file, c.text));
    const RunResult result = run({"import", file});
    EXPECT_EQ(result.code, kExitFailed);
    EXPECT_NE(result.err.find(c.errHas), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
    EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.accounts", 0), before);
  }
}

TEST_F(StoreCommandsTest, StoreCopyBringsRecordsAndTotalsToAnotherFileStore) {
  {
    ASSERT_TRUE(makeFolders(folder(), 0750));
    ServerCore core(ServerCore::Mode::kFilesOnly);
    core.loadInstallFolder(folder());
    core.accounts().replaceContents({shaped("anna", "pw", {}, 100, 0), shaped("bob", "", {}, 0, 0)},
                                    {"10.0.0.7"});
    ASSERT_TRUE(core.saveAccounts());
    // Transfers after the save: in the records only, until a load brings them up.
    core.store().record(storeRecordNow(kRecordConnection), {});
    core.store().record(storeRecordNow(kRecordDownload, "anna", "a.bin", 50), [] {});
    core.store().record(storeRecordNow(kRecordUpload, "bob", "b.bin", 9), [] {});
  }
  const RunResult copied = run({"store", "copy", "--to", "files:" + other()});
  ASSERT_EQ(copied.code, kExitOk) << copied.err;
  EXPECT_NE(copied.out.find("Copied 2 users, 1 bans and 3 records"), std::string::npos)
      << copied.out;

  SettingsStore settings;
  ServerLog log(settings);
  FileStore target(settings, log, other());
  const StoreLoad loaded = target.load();
  ASSERT_EQ(loaded.state, StoreState::kLoaded) << loaded.detail;
  ASSERT_EQ(loaded.contents.accounts.size(), 2u);
  EXPECT_EQ(loaded.contents.accounts[0].bytesDownloaded(), 150u);  // counted once
  EXPECT_EQ(loaded.contents.accounts[1].bytesUploaded(), 9u);
  EXPECT_EQ(loaded.contents.bans, std::vector<std::string>{"10.0.0.7"});
  std::vector<std::uint32_t> types;
  target.visitRecords(0, [&](const StoreRecord& record) { types.push_back(record.type); });
  EXPECT_EQ(types, (std::vector<std::uint32_t>{kRecordConnection, kRecordDownload, kRecordUpload}));

  // A store that cannot be reached is refused, and nothing is written anywhere.
  const RunResult refused =
      run({"store", "copy", "--to", "postgresql:///vemo?host=" + other() + "/no-such-socket"});
  EXPECT_EQ(refused.code, kExitFailed);
  EXPECT_NE(refused.err.find("the target store cannot be used"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace vemo::admin::test
