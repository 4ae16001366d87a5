// Start-up's reading of an install folder with damaged or left-over files in it: what
// is kept aside, what is cleaned up, what is said, and that the server goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/accounts_file.h"
#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/server_core.h"
#include "logs/statistics.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

class InstallFolderTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return folder_.file(name); }

  // The names in the folder that begin with `prefix`.
  std::vector<std::string> namesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) {
        names.push_back(name);
      }
    }
    return names;
  }

  std::string logText() const { return readFileFrom(file("VemoFTP.log"), 0); }

  test::TempDir folder_;
};

TEST_F(InstallFolderTest, ATornTransferLogIsMendedBeforeTheFirstRecordOfTheRun) {
  const std::time_t when = 1'700'000'000;
  const std::string whole = transferRecordBytes(when, kRecordConnection, "", "", 0);
  ASSERT_TRUE(writeWholeFile(file("VemoFTP.binlog"), whole + "\x01\x02\x03\x04\x05"));
  {
    ServerCore core(ServerCore::Mode::kFilesOnly);
    core.loadInstallFolder(folder_.path());
    core.store().record(storeRecordNow(kRecordUpload, "anna", "up.bin", 42),
                        {});  // the restart's upload
  }
  ASSERT_EQ(namesStartingWith("VemoFTP.binlog.torn-").size(), 1u);
  EXPECT_EQ(readFileFrom(file(namesStartingWith("VemoFTP.binlog.torn-")[0]), 0),
            "\x01\x02\x03\x04\x05");
  EXPECT_NE(logText().find("VemoFTP.binlog.torn-"), std::string::npos) << logText();

  StatisticsReader reader;
  reader.refresh(file("VemoFTP.binlog"), kPeriodAll, when);
  EXPECT_EQ(reader.stats().connections, 1u);
  EXPECT_EQ(reader.stats().filesReceived, 1u);
  EXPECT_EQ(reader.stats().bytesUploaded, 42u);
  EXPECT_EQ(reader.unreadBytes(), 0u);
}

TEST_F(InstallFolderTest, ASettingsFileWithLfLineEndsIsRead) {
  ASSERT_TRUE(writeWholeFile(file("VemoFTP.ini"),
                             "# TSettings v2\n\nPort = 2121\nAutoBan = Yes\nGreeting = \"Hi\"\n"));
  ServerCore core(ServerCore::Mode::kFilesOnly);
  core.loadInstallFolder(folder_.path());
  EXPECT_EQ(core.settings().GetInt(kSettingPort), 2121);
  EXPECT_TRUE(core.settings().GetBool(kSettingAutoBan));
  EXPECT_EQ(core.settings().GetString(kSettingGreeting), "Hi");
  EXPECT_TRUE(namesStartingWith("VemoFTP.ini.unreadable-").empty());
}

TEST_F(InstallFolderTest, ASettingsFileThatCannotBeReadIsKeptAsideAndStartUpGoesOn) {
  const std::string damaged[] = {
      "Port = 2121\r\n",                                            // no header
      std::string("# TSettings v2\r\n\r\n\0\x7f\x45\x4c\x46", 23),  // binary
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text.substr(0, 14));
    for (const std::string& old : namesStartingWith("VemoFTP.ini")) {
      std::filesystem::remove(file(old));
    }
    ASSERT_TRUE(writeWholeFile(file("VemoFTP.ini"), text));
    testing::internal::CaptureStderr();
    {
      ServerCore core(ServerCore::Mode::kFilesOnly);
      core.loadInstallFolder(folder_.path());
      EXPECT_EQ(core.settings().GetInt(kSettingPort), 21);  // the defaults
      EXPECT_TRUE(core.saveInstallFolder());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::vector<std::string> aside = namesStartingWith("VemoFTP.ini.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFileFrom(file(aside[0]), 0), text);  // kept, byte for byte
    EXPECT_NE(said.find(aside[0]), std::string::npos) << said;
    EXPECT_NE(logText().find(aside[0]), std::string::npos) << logText();
    // The shut-down save wrote a fresh file beside it.
    EXPECT_EQ(readFileFrom(file("VemoFTP.ini"), 0).rfind("# TSettings v2\r\n\r\n", 0), 0u);
  }
}

TEST_F(InstallFolderTest, TemporaryFilesOfAKilledSaveAreRemovedAtStart) {
  for (const char* name :
       {"VemoFTP.ini.tmp-123456", "VemoFTP.accounts.tmp-987", "VemoFTP.ini.tmp-"}) {
    ASSERT_TRUE(writeWholeFile(file(name), "half a save"));
  }
  // Files that merely look alike are somebody else's.
  for (const char* name : {"VemoFTP.ini.tmp-notes", "VemoFTP.ini.tmpl", "other.ini.tmp-1"}) {
    ASSERT_TRUE(writeWholeFile(file(name), "keep"));
  }
  ServerCore core(ServerCore::Mode::kFilesOnly);
  core.loadInstallFolder(folder_.path());
  EXPECT_FALSE(pathExists(file("VemoFTP.ini.tmp-123456")));
  EXPECT_FALSE(pathExists(file("VemoFTP.accounts.tmp-987")));
  EXPECT_TRUE(pathExists(file("VemoFTP.ini.tmp-")));
  for (const char* name : {"VemoFTP.ini.tmp-notes", "VemoFTP.ini.tmpl", "other.ini.tmp-1"}) {
    EXPECT_EQ(readFileFrom(file(name), 0), "keep") << name;
  }
}

TEST_F(InstallFolderTest, NewLogsAreForOwnerAndGroupAndOldOnesKeepTheirModes) {
  const mode_t umaskBefore = ::umask(022);
  const auto run = [this] {
    ServerCore core(ServerCore::Mode::kFilesOnly);
    core.loadInstallFolder(folder_.path());
    core.log().append("a line\r\n");
    core.store().record(storeRecordNow(kRecordConnection), {});
  };
  const auto mode = [this](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(file(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  };
  run();
  EXPECT_EQ(mode("VemoFTP.log"), 0640u);
  EXPECT_EQ(mode("VemoFTP.binlog"), 0640u);
  // An administrator's own choice stays, looser or tighter.
  ASSERT_EQ(::chmod(file("VemoFTP.log").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(file("VemoFTP.binlog").c_str(), 0600), 0);
  run();
  EXPECT_EQ(mode("VemoFTP.log"), 0644u);
  EXPECT_EQ(mode("VemoFTP.binlog"), 0600u);
  ::umask(umaskBefore);
}

TEST_F(InstallFolderTest, ABadSettingTakesItsDefaultAndTheOthersStay) {
  const std::string text =
      "# TSettings v2\r\n\r\nPort = 70000\r\nTlsForLogin = Yes\r\nMaxUsers = 3";
  ASSERT_TRUE(writeWholeFile(file("VemoFTP.ini"), text));
  ServerCore core(ServerCore::Mode::kFilesOnly);
  core.loadInstallFolder(folder_.path());
  EXPECT_EQ(core.settings().GetInt(kSettingPort), 21);
  EXPECT_TRUE(core.settings().GetBool(kSettingTlsForLogin));
  EXPECT_EQ(core.settings().GetInt(kSettingMaxUsers), 3);  // the last line, without its end
  EXPECT_NE(logText().find("Port must be a port from 1 to 65535, not 70000"), std::string::npos)
      << logText();
  // The file is the owner's: kept as it is, not moved aside.
  EXPECT_EQ(readFileFrom(file("VemoFTP.ini"), 0), text);
  EXPECT_TRUE(namesStartingWith("VemoFTP.ini.unreadable-").empty());
}

// The totals' journal across starts that are not clean: each core below is dropped
// without a save, as a killed process would leave things.
TEST_F(InstallFolderTest, TotalsCountEachTransferOnceAcrossUnsavedStarts) {
  const auto download = [this](std::uint64_t bytes) {
    ASSERT_TRUE(appendWholeOrNothing(
        file("VemoFTP.binlog"),
        transferRecordBytes(1'700'000'000, kRecordDownload, "rita", "f", bytes)));
  };
  const auto downloadedAtStart = [this] {
    ServerCore core;  // with the server: it saves a new mark where one is needed
    core.loadInstallFolder(folder_.path());
    const std::shared_ptr<Account> rita = core.accounts().findAccount("rita");
    return rita == nullptr ? 0 : rita->bytesDownloaded();
  };
  // A file of an earlier version: totals without a mark, and a log with history in it.
  Account rita("rita");
  rita.setBytesDownloaded(1000);
  ASSERT_TRUE(writeAccountsFile(file("VemoFTP.accounts"), buildAccountsImage({rita}, {}),
                                kBuiltInAccountsKey));
  download(300);  // already in the file's 1,000
  EXPECT_EQ(downloadedAtStart(), 1000u);
  download(40);  // after the first start of this version, which marked the log
  EXPECT_EQ(downloadedAtStart(), 1040u);
  download(2);
  EXPECT_EQ(downloadedAtStart(), 1042u);  // 40 counted once, not again

  // The log replaced after the last save: the new log is counted whole, and once.
  ASSERT_TRUE(truncateFile(file("VemoFTP.binlog"), 0));
  download(5);
  EXPECT_EQ(downloadedAtStart(), 1005u);
  EXPECT_NE(logText().find("so all of it was counted"), std::string::npos) << logText();
  EXPECT_EQ(downloadedAtStart(), 1005u);
}

// A store the settings name but this server cannot use: said at start, nothing of the
// files is read or written in its place, and the FTP server does not start.
TEST_F(InstallFolderTest, AStoreThatCannotBeUsedKeepsTheServerFromStarting) {
  Account anna("anna");
  ASSERT_TRUE(writeAccountsFile(file("VemoFTP.accounts"), buildAccountsImage({anna}, {}),
                                kBuiltInAccountsKey));
  const std::string before = readFileFrom(file("VemoFTP.accounts"), 0);
  ASSERT_TRUE(writeWholeFile(file("VemoFTP.ini"),
                             "# TSettings v2\r\n\r\nActive = Yes\r\nPort = 0\r\n"
                             "Store = \"nosuch://db password=secret\"\r\n"));
  {
    ServerCore core;
    core.loadInstallFolder(folder_.path());
    EXPECT_NE(core.storeRefusal().find("nosuch://db"), std::string::npos) << core.storeRefusal();
    EXPECT_EQ(core.storeRefusal().find("secret"), std::string::npos) << core.storeRefusal();
    EXPECT_EQ(core.accounts().findAccount("anna"), nullptr);  // not the files instead
    const actions::Result started = actions::startServer(core);
    EXPECT_EQ(started.outcome, actions::Outcome::kCouldNotListen);
    EXPECT_FALSE(core.server().IsServerRunning());
    EXPECT_FALSE(core.saveAccounts());
    const StoreHealth health = core.store().health();
    EXPECT_FALSE(health.reachable);
    EXPECT_NE(health.unreachableSince, 0);
  }
  EXPECT_EQ(readFileFrom(file("VemoFTP.accounts"), 0), before);
  EXPECT_NE(logText().find("the server will not start"), std::string::npos) << logText();
}

}  // namespace
}  // namespace vemo
