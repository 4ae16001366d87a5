// The front door over real sockets: greeting, user limit, blacklist, auto-ban, the
// listener's start and stop, and the session roll.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "e2e/server_fixture.h"
#include "ftp/listen_socket.h"
#include "platform/socket_address.h"

namespace vemo {
namespace {

using test::eventually;
using test::FtpClient;
using AdmissionTest = test::ServerFixture;

TEST_F(AdmissionTest, GreetingCarriesTheGreetingLines) {
  struct Case {
    const char* greeting;
    std::string expected;
  };
  const Case cases[] = {
      {"", std::string(kBanner) + kFeatures},
      {"Welcome\r\nNo uploads",
       std::string(kBanner) + "220- \r\n220-Welcome\r\n220-No uploads\r\n220- \r\n" + kFeatures},
      {"a\r\n\r\nb\r\n",
       std::string(kBanner) + "220- \r\n220-a\r\n220- \r\n220-b\r\n220- \r\n" + kFeatures},
  };
  for (const Case& c : cases) {
    SettingsStore::instance().SetString(kSettingGreeting, c.greeting, false);
    FtpClient client;
    ASSERT_TRUE(client.connect(port_));
    EXPECT_EQ(client.readReply(), c.expected) << c.greeting;
  }
}

TEST_F(AdmissionTest, UserLimitRefusesTheExtraClientUntilOneLeaves) {
  SettingsStore::instance().SetInt(kSettingMaxUsers, 2, false);
  FtpClient first = greetedClient();
  FtpClient second = greetedClient();
  FtpClient third;
  ASSERT_TRUE(third.connect(port_));
  EXPECT_EQ(third.readReply(),
            "221 Too many users connected to the server at the moment! Try again later.\r\n");
  EXPECT_TRUE(third.waitClosed(5000));

  EXPECT_EQ(first.command("QUIT"), "221 Bye.\r\n");
  EXPECT_TRUE(first.waitClosed(5000));
  // The refused and the departed sessions are purged once their threads have ended.
  EXPECT_TRUE(eventually([this] {
    FtpClient next;
    return next.connect(port_) && next.readReply().rfind(kBanner, 0) == 0;
  }));
}

TEST_F(AdmissionTest, NoUserLimitAdmitsEveryone) {
  std::vector<FtpClient> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(greetedClient());
  }
  EXPECT_EQ(SessionRegistry::instance().liveSessionCount(), 8u);
}

TEST_F(AdmissionTest, BlacklistedAddressGetsNotOneByte) {
  AccountList::instance().addBan("127.0.0.1");
  FtpClient client;
  ASSERT_TRUE(client.connect(port_));
  EXPECT_TRUE(client.waitClosed(5000));
  EXPECT_EQ(client.pending(), "");
  AccountList::instance().removeBan("127.0.0.1");
  greetedClient();
}

TEST_F(AdmissionTest, AutoBanRefusesTemporarilyThenPermanently) {
  SettingsStore& settings = SettingsStore::instance();
  settings.SetBool(kSettingAutoBan, true, false);
  settings.SetInt(kSettingAttempts, 2, false);
  settings.SetInt(kSettingSpan, 60, false);
  settings.SetInt(kSettingDuration, 15, false);
  FtpClient client = greetedClient();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client.command("USER bob"), "331 Password required.\r\n");
    EXPECT_EQ(client.command("PASS wrong"), "530 User or password not correct.\r\n");
  }
  // The session that failed goes on; later connections are refused.
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");

  const char kTooMany[] =
      "221-You have attempted to log in too many times in a short span of time!\r\n";
  FtpClient banned;
  ASSERT_TRUE(banned.connect(port_));
  EXPECT_EQ(
      banned.readReply(),
      std::string(kTooMany) + "221 A temporary ban for 15 minutes has been placed on this IP.\r\n");
  EXPECT_TRUE(banned.waitClosed(5000));

  settings.SetInt(kSettingDuration, 0, false);
  ASSERT_TRUE(banned.connect(port_));
  EXPECT_EQ(banned.readReply(),
            std::string(kTooMany) + "221 A permanent ban has been placed on this IP.\r\n");
  EXPECT_TRUE(banned.waitClosed(5000));
  // From now on the address is on the blacklist: closed without a byte.
  ASSERT_TRUE(banned.connect(port_));
  EXPECT_TRUE(banned.waitClosed(5000));
  EXPECT_EQ(banned.pending(), "");
}

TEST_F(AdmissionTest, BusyPortIsReportedAndTheServerStaysStopped) {
  FtpServer::instance().StopServer();
  ListenSocket occupant;
  ASSERT_EQ(occupant.listenOn(SocketAddress::any(AF_INET, 0)), ListenSocket::kListening);
  SettingsStore::instance().SetInt(kSettingPort, occupant.boundPort(), false);
  // SO_REUSEADDR does not let two sockets listen on one port.
  FtpServer::instance().StartServer();
  EXPECT_FALSE(FtpServer::instance().IsServerRunning());
  const std::string port = std::to_string(occupant.boundPort());
  EXPECT_NE(fileText("VemoFTP.log").find("# Could not initialise server socket at port " + port),
            std::string::npos);
  const auto events = SessionRegistry::instance().statusEventsAfter(0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, kEventServer);
  EXPECT_NE(events.back().text.find(" --- Could not initialise server socket at port " + port),
            std::string::npos);
}

TEST_F(AdmissionTest, StoppingTheListenerLeavesSessionsConnected) {
  FtpClient client = greetedClient();
  FtpServer::instance().StopServer();
  EXPECT_FALSE(FtpServer::instance().IsServerRunning());
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
  FtpClient refused;
  EXPECT_FALSE(refused.connect(port_));
  FtpServer::instance().StartServer();
  EXPECT_TRUE(FtpServer::instance().IsServerRunning());
}

TEST_F(AdmissionTest, SessionsAreNumberedInAcceptOrderAndDisconnectable) {
  FtpClient a = greetedClient();
  FtpClient b = greetedClient();
  EXPECT_EQ(b.command("USER solo"), "230 Access allowed.\r\n");
  SessionRegistry& registry = SessionRegistry::instance();
  {
    CriticalSectionLock hold(registry.lock());
    const auto& sessions = registry.liveSessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].sessionId, 0u);
    EXPECT_EQ(sessions[1].sessionId, 1u);
    EXPECT_EQ(sessions[1].peerAddress, "127.0.0.1");
  }
  EXPECT_EQ(registry.peerAddressOf(1), "127.0.0.1");
  registry.disconnectSession(1);
  EXPECT_TRUE(b.waitClosed(5000));
  EXPECT_EQ(loggedInCount("solo"), 0);  // a disconnected session releases its login
  EXPECT_EQ(registry.sessionById(1), nullptr);

  FtpClient c = greetedClient();
  EXPECT_TRUE(eventually([&registry] { return registry.sessionById(2) != nullptr; }));
  EXPECT_EQ(registry.peerAddressOf(1), "");
}

TEST_F(AdmissionTest, ShutDownEndsEverySessionAndReleasesItsLogin) {
  FtpClient client = greetedClient();
  ASSERT_EQ(client.command("USER solo"), "230 Access allowed.\r\n");
  FtpServer::destroyInstance();
  SessionRegistry::destroyInstance();
  EXPECT_TRUE(client.waitClosed(5000));
  EXPECT_EQ(loggedInCount("solo"), 0);
}

TEST_F(AdmissionTest, StartAndConnectionsAreRecorded) {
  greetedClient();
  const auto events = SessionRegistry::instance().statusEventsAfter(0);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.front().text.find(" --- Started Vemo FTP Server"), std::string::npos);
  // The access line is written right after the greeting went out.
  EXPECT_TRUE(eventually([this] {
    return fileText("VemoFTP.log").find("] \"Connection established\" 220 -\r\n") !=
           std::string::npos;
  }));
  const std::string log = fileText("VemoFTP.log");
  EXPECT_NE(log.find("#\r\n# Started Vemo FTP Server ["), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos) << log;
  EXPECT_FALSE(fileText("VemoFTP.binlog").empty());
}

}  // namespace
}  // namespace vemo
