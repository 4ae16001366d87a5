// vemo-admin while a server holds the install folder, and its statistics output.
#include <gtest/gtest.h>

#include <ctime>

#include "cli_fixture.h"
#include "config/settings_defaults.h"
#include "logs/transfer_log.h"
#include "platform/file_util.h"
#include "platform/folder_lock.h"

namespace vemo::admin::test {
namespace {

// Two tests drive the vemo-admin command line through the AdminTest fixture's run(), which returns
// an exit code and the captured out and err. The first takes the folder's lock file itself, as a
// running server would. It then checks that every changing command fails with kExitFailed and
// leaves the accounts and settings files byte-identical, while list commands still work. The
// second fills the transfer log through TransferLog::appendAt at two times and checks the totals,
// the transfer lines and their order printed by "stats", and the narrower "stats today".
TEST_F(AdminTest, ChangesAreRefusedWhileTheServerHoldsTheFolder) {
  ASSERT_EQ(run({"user", "add", "anna"}).code, kExitOk);
  ASSERT_EQ(run({"ban", "add", "10.0.0.1"}).code, kExitOk);
  const std::string accountsBefore = readFileFrom(folder() + "/VemoFTP.accounts", 0);
  const std::string settingsBefore = readFileFrom(folder() + "/VemoFTP.ini", 0);

  // As the running module does.
  const std::unique_ptr<FolderLock> server = FolderLock::acquire(folder() + "/VemoFTP.lock");
  // If the lock could not be taken, the refusals below would prove nothing, so the test stops
  // here.
  ASSERT_NE(server, nullptr);
  const std::vector<std::vector<std::string>> changing = {
      {"user", "add", "bob"},
      {"user", "delete", "anna"},
      {"user", "password", "anna", "--clear"},
      {"user", "set", "anna", "--timeout", "5"},
      {"folder", "add", "anna", "/srv"},
      {"ban", "add", "10.0.0.2"},
      {"ban", "remove", "10.0.0.1"},
      {"setting", "set", "Port", "2121"},
  };
  for (const auto& words : changing) {
    SCOPED_TRACE(words[0] + " " + words[1]);
    const RunResult result = run(words);
    // Each command must fail the same way; the SCOPED_TRACE above names the failing one by its
    // first two words.
    EXPECT_EQ(result.code, kExitFailed);
    EXPECT_NE(result.err.find("running Vemo FTP Server"), std::string::npos) << result.err;
  }
  // Comparing whole files catches a partial write as well as a completed change.
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.accounts", 0), accountsBefore);
  EXPECT_EQ(readFileFrom(folder() + "/VemoFTP.ini", 0), settingsBefore);

  // Showing works either way, with a note that the server may hold newer state.
  const RunResult listed = run({"user", "list"});
  EXPECT_EQ(listed.code, kExitOk);
  EXPECT_EQ(listed.out, "anna\n");
  // The note goes to err, which is why out can still be compared exactly.
  EXPECT_NE(listed.err.find("running server"), std::string::npos);
  EXPECT_EQ(run({"ban", "list"}).out, "10.0.0.1\n");
}

TEST_F(AdminTest, StatisticsOfAPeriodWithItsTransfers) {
  std::filesystem::create_directories(folder());
  // The transfer log where the server writes it, written by the server's own code.
  SettingsStore settings;
  applyDefaultSettings(settings, folder());
  TransferLog transferLog(settings);
  const std::time_t now = std::time(nullptr);
  const std::time_t longAgo = 86400 * 400;  // February 1971
  transferLog.appendAt(longAgo, kRecordConnection);
  transferLog.appendAt(longAgo, kRecordLoginFailed, "eve");
  // 3u << 30 bytes is 3 GiB, printed as 3.00 GB; adding a.txt's 1234 bytes still rounds the
  // all-time total to 3.00 GB.
  transferLog.appendAt(longAgo, kRecordDownload, "eve", "old.iso", 3u << 30);
  transferLog.appendAt(now, kRecordConnection);
  transferLog.appendAt(now, kRecordConnection);
  transferLog.appendAt(now, kRecordLogin, "anna");
  transferLog.appendAt(now, kRecordDownload, "anna", "a.txt", 1234);
  transferLog.appendAt(now, kRecordUpload, "anna", "b.bin", 1048576);
  // A file name holding a newline followed by text shaped like another record; the output must
  // show it as x\n on one line, so it cannot pass for a download by root.
  transferLog.appendAt(now, kRecordUpload, "anna", "x\n  download  root  forged", 0);

  const RunResult all = run({"stats"});
  ASSERT_EQ(all.code, kExitOk) << all.err;
  // Totals over all time: three connections (one old, two now), two files each way; 1048576 bytes
  // show as 1.00 MB and the zero-byte upload as 0.00 KB.
  for (const char* line :
       {"Period:             all\n", "Connections:        3\n", "Successful logins:  1\n",
        "Failed logins:      1\n", "Downloaded:         3.00 GB\n", "Files sent:         2\n",
        "Uploaded:           1.00 MB\n", "Files received:     2\n",
        "  upload    anna  x\\n  download  root  forged  0.00 KB  "}) {
    EXPECT_NE(all.out.find(line), std::string::npos) << line << all.out;
  }
  // Newest first.
  const std::size_t upload = all.out.find("  upload    anna  b.bin  1.00 MB  ");
  // 1234 / 1024 is about 1.205, shown as 1.21 KB.
  const std::size_t download = all.out.find("  download  anna  a.txt  1.21 KB  ");
  const std::size_t old = all.out.find("  download  eve  old.iso  3.00 GB  ");
  ASSERT_NE(upload, std::string::npos) << all.out;
  EXPECT_LT(upload, download);
  EXPECT_LT(download, old);
  EXPECT_NE(old, std::string::npos);

  // Only the two connections logged at now count today; the old failed login and old.iso drop out.
  const RunResult today = run({"stats", "today"});
  ASSERT_EQ(today.code, kExitOk);
  EXPECT_NE(today.out.find("Connections:        2\n"), std::string::npos) << today.out;
  EXPECT_NE(today.out.find("Failed logins:      0\n"), std::string::npos);
  EXPECT_EQ(today.out.find("old.iso"), std::string::npos);
}

}  // namespace
}  // namespace vemo::admin::test
