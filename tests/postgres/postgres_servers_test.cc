// Two real servers (each its own core, install folder and FTP port) on one PostgreSQL
// database, driven by FTP clients: what one is told, the other knows within a second;
// a ratio holds across both; failed logins spread over both ban on both; and a kill -9 of
// PostgreSQL in the middle of logins and transfers stops neither, loses nothing and
// counts nothing twice.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "config/settings_names.h"
#include "core/admin_actions.h"
#include "core/server_core.h"
#include "core/server_status.h"
#include "e2e/ftp_client.h"
#include "e2e/server_fixture.h"
#include "e2e/transfer_fixture.h"
#include "ftp/ftp_server.h"
#include "ftp/reply_texts.h"
#include "logs/transfer_log.h"
#include "postgres/postgres_fixture.h"

namespace vemo::test {
namespace {

constexpr std::size_t kFileBytes = 400;

class TwoServersTest : public PostgresFixture {
 protected:
  struct Node {
    TempDir install;
    std::unique_ptr<ServerCore> core = std::make_unique<ServerCore>();
    std::uint16_t port = 0;
  };

  void SetUp() override {
    PostgresFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    std::ofstream(files_.file("f.bin"), std::ios::binary) << std::string(kFileBytes, 'x');
    folder_ = "/" + std::filesystem::path(files_.path()).filename().string();
    // The database as an import leaves it: the accounts both servers load.
    TempDir seedFolder;
    StoreContents seed;
    const AccountDirectory readable{files_.path(), kFileRead | kDirList | kDirSubdirs};
    seed.accounts = {account("anna", "", {readable}), account("bob", "pw", {readable}),
                     account("rationed", "", {readable}, 1), account("single", "", {readable})};
    seed.accounts[3].maxLogins = 1;
    seed.accounts[2].setBytesUploaded(1000);
    ASSERT_TRUE(makeStore(seedFolder)->replaceAll(seed).ok);
    for (Node* node : {&a_, &b_}) {
      start(*node);
      if (HasFatalFailure()) {
        return;
      }
    }
  }

  void start(Node& node) {
    SettingsStore& settings = node.core->settings();
    settings.SetString(kSettingInstallPath, node.install.path(), false);
    settings.SetString(kSettingStore, conninfo_, false);
    settings.SetInt(kSettingPort, 0, false);
    settings.SetInt(kSettingMaxUsers, 0, false);
    settings.SetString(kSettingLogPath, node.install.file("VemoFTP.log"), false);
    settings.SetString(kSettingBinLogPath, node.install.file("VemoFTP.binlog"), false);
    settings.SetInt(kSettingLoginDelay, 0, false);
    settings.SetBool(kSettingAutoBan, true, false);
    settings.SetInt(kSettingAutoBanAttempts, 3, false);
    settings.SetInt(kSettingAutoBanSpan, 60, false);
    settings.SetInt(kSettingAutoBanDuration, 60, false);
    ASSERT_TRUE(node.core->chooseStore(false)) << node.core->storeRefusal();
    ASSERT_EQ(node.core->store().kind(), "postgresql");
    ASSERT_TRUE(node.core->loadAccounts());
    node.core->server().StartServer();
    ASSERT_TRUE(node.core->server().IsServerRunning());
    node.port = node.core->server().listeningPort();
  }

  // The reply to the password (or to USER, for an account without one).
  static std::string login(const Node& node, FtpClient& client, const std::string& user,
                           const std::string& password) {
    if (!client.connect(node.port)) {
      return "no connection";
    }
    const std::string greeting = client.readReply();
    if (greeting.rfind("220", 0) != 0) {
      return greeting;
    }
    const std::string userReply = client.command("USER " + user);
    return userReply.rfind("331", 0) == 0 ? client.command("PASS " + password) : userReply;
  }

  // One download of f.bin by a logged-in client: the final reply ("" when none came).
  std::string download(FtpClient& client) {
    const std::uint16_t port = passivePort(client.command("PASV"));
    DataSocket data = connectFrom("127.0.0.1", port);
    const std::string started = client.command("RETR " + folder_ + "/f.bin");
    if (started.rfind("150", 0) != 0 && started.rfind("125", 0) != 0) {
      return started;
    }
    const std::string body = data.readAll();
    const std::string finished = client.readReply();
    return body.size() == kFileBytes ? finished : "short: " + finished;
  }

  static std::uint64_t downloaded(Node& node, const std::string& name) {
    const auto account = node.core->accounts().findAccount(name);
    return account ? account->bytesDownloaded() : 0;
  }

  // The node's status: its own sessions and the other's.
  static ServerStatus status(Node& node) {
    ServerStatus seen = serverStatus(*node.core);
    addClusterStatus(node.core->store(), seen);
    return seen;
  }

  static std::string shortId(Node& node) {
    return node.core->store().nodeId().substr(0, kShortNodeId);
  }

  // The id of the session logged in as `user` on `node`, as `node` itself lists it.
  static std::optional<std::uint32_t> sessionOf(Node& node, const std::string& user) {
    for (const SessionStatus& session : status(node).sessions) {
      if (session.userName == user && session.node == shortId(node)) {
        return session.id;
      }
    }
    return std::nullopt;
  }

  TempDir files_;
  std::string folder_;
  Node a_;
  Node b_;
};

TEST_F(TwoServersTest, AUserAddedOnOneLogsInOnTheOtherWithinASecond) {
  std::vector<Account> accounts = a_.core->accounts().snapshot();
  accounts.push_back(account("newcomer", "fresh-pw"));
  ASSERT_TRUE(actions::commitAccounts(*a_.core, accounts).done());
  const auto added = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      eventually([&] { return b_.core->accounts().findAccount("newcomer") != nullptr; }, 1000));
  EXPECT_LE(std::chrono::steady_clock::now() - added, std::chrono::seconds(1));
  FtpClient client;
  EXPECT_EQ(login(b_, client, "newcomer", "fresh-pw").substr(0, 3), "230");
}

TEST_F(TwoServersTest, ARatioHoldsAcrossBothServers) {
  // 1000 bytes up at 1:1: two downloads of 400 go through (one on each server), the
  // third is refused on either.
  FtpClient onA;
  FtpClient onB;
  ASSERT_EQ(login(a_, onA, "rationed", "").substr(0, 3), "230");
  ASSERT_EQ(login(b_, onB, "rationed", "").substr(0, 3), "230");
  ASSERT_EQ(download(onA).substr(0, 3), "226");
  ASSERT_TRUE(eventually([&] { return downloaded(b_, "rationed") == 400; }, 1000));
  ASSERT_EQ(download(onB).substr(0, 3), "226");
  ASSERT_TRUE(eventually([&] { return downloaded(a_, "rationed") == 800; }, 1000));
  EXPECT_NE(download(onA).substr(0, 3), "226");
  EXPECT_NE(download(onB).substr(0, 3), "226");
  ASSERT_TRUE(a_.core->store().flush().ok);
  ASSERT_TRUE(b_.core->store().flush().ok);
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'rationed'"), "800");
}

TEST_F(TwoServersTest, FailedLoginsSpreadOverBothBanOnBoth) {
  for (Node* node : {&a_, &b_}) {
    FtpClient client;
    const std::string refused = login(*node, client, "bob", "wrong");
    EXPECT_EQ(refused.substr(0, 3), "530") << refused;
  }
  // The third failure in the span on the two servers together bans the address, though
  // this server saw only two of them; the other server bans it as well, each refusing a
  // new connection of it.
  FtpClient third;
  const std::string banned = login(a_, third, "bob", "wrong");
  EXPECT_EQ(banned.substr(0, 3), "421") << banned;
  for (Node* node : {&a_, &b_}) {
    EXPECT_TRUE(eventually(
        [&] {
          FtpClient client;
          return login(*node, client, "bob", "pw").rfind("230", 0) != 0;
        },
        1000));
  }
  // A server that starts after the ban was placed learns it from the store.
  Node late;
  start(late);
  ASSERT_FALSE(HasFatalFailure());
  FtpClient client;
  EXPECT_NE(login(late, client, "bob", "pw").rfind("230", 0), 0u);
}

TEST_F(TwoServersTest, AKilledDatabaseStopsNeitherServerAndLosesNothing) {
  int logins = 0;
  int downloads = 0;
  const auto work = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      Node& node = i % 2 == 0 ? a_ : b_;
      FtpClient client;
      ASSERT_EQ(login(node, client, "anna", "").substr(0, 3), "230") << "round " << i;
      ++logins;
      ASSERT_EQ(download(client).substr(0, 3), "226") << "round " << i;
      ++downloads;
    }
  };
  // A session that is logged in when the database goes goes on through it.
  FtpClient through;
  ASSERT_EQ(login(a_, through, "anna", "").substr(0, 3), "230");
  ++logins;
  work(6);
  ASSERT_TRUE(postgresCluster().killHard());
  work(10);
  ASSERT_EQ(download(through).substr(0, 3), "226");
  ++downloads;
  EXPECT_TRUE(eventually([&] { return !a_.core->store().health().reachable; }, 5000));
  ASSERT_TRUE(postgresCluster().start());
  work(4);
  ASSERT_TRUE(a_.core->store().flush().ok);
  ASSERT_TRUE(b_.core->store().flush().ok);

  EXPECT_EQ(query("SELECT count(*) FROM vemo_records WHERE type = 8"), std::to_string(downloads));
  EXPECT_EQ(query("SELECT count(*) FROM vemo_records WHERE type = 1"), std::to_string(logins));
  EXPECT_EQ(query("SELECT downloaded FROM vemo_accounts WHERE name = 'anna'"),
            std::to_string(downloads * kFileBytes));
  // The statistics read the same records.
  int seen = 0;
  a_.core->store().visitRecords(0, [&](const StoreRecord& r) { seen += r.type == 8; });
  EXPECT_EQ(seen, downloads);
}

TEST_F(TwoServersTest, AnAccountsLoginLimitAndMaxUsersHoldAcrossServers) {
  FtpClient first;
  ASSERT_EQ(login(a_, first, "single", "").substr(0, 3), "230");
  // The second login of a one-login account, on the other server: the same refusal as
  // one server gives.
  FtpClient second;
  const std::string limited = login(b_, second, "single", "");
  EXPECT_EQ(limited.rfind(std::string("530 ") + kTextAccountLimit, 0), 0u) << limited;
  first.command("QUIT");
  EXPECT_TRUE(eventually(
      [&] {
        FtpClient again;
        return login(b_, again, "single", "").rfind("230", 0) == 0;
      },
      2000));

  second.command("QUIT");
  ASSERT_TRUE(eventually([&] { return status(a_).sessions.empty(); }, 2000));

  // Two users for the whole cluster: one on each server, and a third is refused by either.
  for (Node* node : {&a_, &b_}) {
    node->core->settings().SetInt(kSettingMaxUsers, 2, false);
  }
  FtpClient onA;
  FtpClient onB;
  ASSERT_EQ(login(a_, onA, "anna", "").substr(0, 3), "230");
  ASSERT_EQ(login(b_, onB, "anna", "").substr(0, 3), "230");
  for (Node* node : {&a_, &b_}) {
    FtpClient third;
    ASSERT_TRUE(third.connect(node->port));
    const std::string refused = third.readReply();
    EXPECT_NE(refused.find("Too many users"), std::string::npos) << refused;
  }
}

TEST_F(TwoServersTest, StatusShowsEveryServerAndEverySessionWithItsServer) {
  FtpClient onA;
  FtpClient onB;
  ASSERT_EQ(login(a_, onA, "anna", "").substr(0, 3), "230");
  ASSERT_EQ(login(b_, onB, "bob", "pw").substr(0, 3), "230");
  const ServerStatus seen = status(a_);
  ASSERT_EQ(seen.nodes.size(), 2u);
  for (const NodeStatus& node : seen.nodes) {
    EXPECT_EQ(node.own, node.id == shortId(a_));
    EXPECT_EQ(node.sessions, 1u) << node.id;
  }
  std::map<std::string, std::string> userOnNode;
  for (const SessionStatus& session : seen.sessions) {
    userOnNode[session.userName] = session.node;
    EXPECT_EQ(session.peerAddress, "127.0.0.1");
  }
  EXPECT_EQ(userOnNode["anna"], shortId(a_));
  EXPECT_EQ(userOnNode["bob"], shortId(b_));
}

TEST_F(TwoServersTest, ASessionOnAnotherServerIsKickedAndBannedFromThisOne) {
  FtpClient onB;
  ASSERT_EQ(login(b_, onB, "bob", "pw").substr(0, 3), "230");
  const std::optional<std::uint32_t> id = sessionOf(b_, "bob");
  ASSERT_TRUE(id);
  const actions::Result kicked = actions::kickSession(*a_.core, shortId(b_), *id);
  EXPECT_EQ(kicked.outcome, actions::Outcome::kDone) << kicked.detail;
  EXPECT_TRUE(onB.waitClosed(2000));
  // Gone now, on its node and for the asking one.
  EXPECT_EQ(actions::kickSession(*a_.core, shortId(b_), *id).outcome, actions::Outcome::kNoSession);

  FtpClient again;
  ASSERT_EQ(login(b_, again, "bob", "pw").substr(0, 3), "230");
  const std::optional<std::uint32_t> next = sessionOf(b_, "bob");
  ASSERT_TRUE(next);
  const actions::Result banned = actions::banSession(*a_.core, shortId(b_), *next);
  EXPECT_EQ(banned.outcome, actions::Outcome::kDone) << banned.detail;
  EXPECT_EQ(banned.detail, "127.0.0.1");
  EXPECT_TRUE(again.waitClosed(2000));
  // The ban holds on both servers within a second.
  const auto placed = std::chrono::steady_clock::now();
  for (Node* node : {&a_, &b_}) {
    EXPECT_TRUE(eventually(
        [&] {
          FtpClient client;
          return login(*node, client, "anna", "").rfind("230", 0) != 0;
        },
        1000));
  }
  EXPECT_LE(std::chrono::steady_clock::now() - placed, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace vemo::test
