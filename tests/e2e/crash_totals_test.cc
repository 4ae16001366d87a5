// Account totals across kill -9: a server in a child process transfers, is killed with
// SIGKILL, and the next start finds the totals (and the ratio decisions they make) that
// the transfers left, nothing lost and nothing counted twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/server_core.h"
#include "e2e/transfer_fixture.h"
#include "logs/transfer_log.h"

namespace vemo::test {
namespace {

constexpr char kUser[] = "rita";
constexpr std::int32_t kRatio = 2;  // two bytes down for each byte up
constexpr std::uint64_t kSavedUpload = 10000;
constexpr std::size_t kFileBytes = 8000;
constexpr char kRefused[] = "552 ";

class CrashTotalsTest : public ::testing::Test {
 protected:
  // The install folder as a clean shut-down left it: rita with 10,000 bytes uploaded.
  void SetUp() override {
    std::filesystem::create_directories(files_.file("pub"));
    writeFile(files_.file("pub/file"), patternBytes(kFileBytes));
    ServerCore core(ServerCore::Mode::kFilesOnly);
    core.loadInstallFolder(install_.path());
    Account rita = makeAccount(kUser, "");
    rita.ratio = kRatio;
    rita.directories = {{files_.file("pub"), kAllRights}};
    rita.setBytesUploaded(kSavedUpload);
    core.accounts().replaceAccounts({rita});
    ASSERT_TRUE(core.saveInstallFolder());
  }

  void TearDown() override {
    if (child_ > 0) {
      kill9();
    }
  }

  // Starts the server on the install folder in a child process; "save" asks it to write
  // its files as an administrator's commit does.
  void startChild() {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      ServerCore core;
      core.loadInstallFolder(install_.path());
      core.settings().SetInt(kSettingPort, 0, false);
      core.settings().SetInt(kSettingLoginDelay, 0, false);
      core.server().StartServer();
      const std::uint16_t port = core.server().listeningPort();
      (void)!::write(fromChild[1], &port, sizeof port);
      char request = 0;
      while (::read(toChild[0], &request, 1) == 1) {
        const char done = core.saveInstallFolder() ? 'y' : 'n';
        (void)!::write(fromChild[1], &done, 1);
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
    std::uint16_t port = 0;
    ASSERT_EQ(::read(fromChild_, &port, sizeof port), static_cast<ssize_t>(sizeof port));
    ASSERT_NE(port, 0);
    port_ = port;
  }

  void save() {
    ASSERT_EQ(::write(toChild_, "s", 1), 1);
    char done = 0;
    ASSERT_EQ(::read(fromChild_, &done, 1), 1);
    ASSERT_EQ(done, 'y');
  }

  // SIGKILL, as the OOM killer or kill -9 would: no destructor, no save.
  void kill9() {
    ASSERT_EQ(::kill(child_, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child_, &status, 0), child_);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    child_ = -1;
    ::close(toChild_);
    ::close(fromChild_);
  }

  FtpClient loggedIn() {
    FtpClient client;
    EXPECT_TRUE(client.connect(port_));
    EXPECT_EQ(client.readReply().substr(0, 4), "220-");
    EXPECT_EQ(client.command(std::string("USER ") + kUser), "230 Access allowed.\r\n");
    EXPECT_EQ(client.command("TYPE I").substr(0, 4), "200 ");
    return client;
  }

  // The reply that ends a RETR of the 8,000-byte file: 226, or the refusal.
  std::string retrieve(FtpClient& client) {
    DataSocket data = connectFrom("127.0.0.1", passivePort(client.command("PASV")));
    const std::string opening = client.command("RETR /pub/file");
    if (opening.rfind("1", 0) != 0) {
      return opening;
    }
    EXPECT_EQ(data.readAll().size(), kFileBytes);
    return client.readReply(10000);
  }

  void store(FtpClient& client, const std::string& name, std::size_t bytes) {
    DataSocket data = connectFrom("127.0.0.1", passivePort(client.command("PASV")));
    ASSERT_EQ(client.command("STOR /pub/" + name).substr(0, 1), "1");
    data.sendAll(patternBytes(bytes));
    data.close();
    ASSERT_EQ(client.readReply(10000), "226 File transfer ok.\r\n");
  }

  // The 226 may reach the client a moment before the record is in the transfer log.
  void waitForRecords(std::uint64_t downloaded, std::uint64_t uploaded) {
    const std::string log = install_.file("VemoFTP.binlog");
    EXPECT_TRUE(eventually([&] {
      const TransfersAfterMark all = transfersAfterMark(log, transferLogMarkOf(""));
      const auto it = all.byUser.find(kUser);
      return it != all.byUser.end() && it->second.downloaded == downloaded &&
             it->second.uploaded + kSavedUpload == uploaded;
    })) << "the transfer log never held every transfer";
  }

  TempDir install_;
  TempDir files_;
  pid_t child_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(CrashTotalsTest, TotalsAndRatioDecisionsSurviveKillNine) {
  // Run 1: two downloads use up the ratio (16,000 down of the 20,000 that 10,000 up allow),
  // so a third is refused; then the process is killed.
  startChild();
  {
    FtpClient client = loggedIn();
    EXPECT_EQ(retrieve(client), "226 File transfer ok.\r\n");
    EXPECT_EQ(retrieve(client), "226 File transfer ok.\r\n");
    EXPECT_EQ(retrieve(client).substr(0, 4), kRefused);
  }
  waitForRecords(16000, kSavedUpload);
  kill9();

  // Run 2: the same decision after the crash; uploads open the ratio again. A save in the
  // middle (an administrator's commit) moves the mark: the records before it must not
  // be counted a second time at the next start.
  startChild();
  {
    FtpClient client = loggedIn();
    EXPECT_EQ(retrieve(client).substr(0, 4), kRefused);
    store(client, "up1", 2000);                                // 12,000 up: 24,000 down allowed
    EXPECT_EQ(retrieve(client), "226 File transfer ok.\r\n");  // 24,000 down
    save();
    store(client, "up2", 1000);  // 13,000 up
    EXPECT_EQ(retrieve(client).substr(0, 4), kRefused);
    store(client, "up3", 5000);                                // 18,000 up
    EXPECT_EQ(retrieve(client), "226 File transfer ok.\r\n");  // 32,000 down
  }
  waitForRecords(32000, 18000);
  kill9();

  // The next start: exactly what was transferred, and the decision that follows from it.
  ServerCore core;
  core.loadInstallFolder(install_.path());
  const std::shared_ptr<Account> rita = core.accounts().findAccount(kUser);
  ASSERT_NE(rita, nullptr);
  EXPECT_EQ(rita->bytesDownloaded(), 32000u);
  EXPECT_EQ(rita->bytesUploaded(), 18000u);
  core.settings().SetInt(kSettingPort, 0, false);
  core.settings().SetInt(kSettingLoginDelay, 0, false);
  core.server().StartServer();
  ASSERT_TRUE(core.server().IsServerRunning());
  port_ = core.server().listeningPort();
  FtpClient client = loggedIn();
  EXPECT_EQ(retrieve(client).substr(0, 4), kRefused);  // 40,000 down would need 20,000 up
}

}  // namespace
}  // namespace vemo::test
