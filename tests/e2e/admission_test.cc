// The front door over real sockets: greeting, user limit, blacklist, auto-ban, the
// listener's start and stop, and the session roll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "net/listen_socket.h"
#include "net/socket_address.h"
#include "platform/file_descriptor.h"
#include "platform/file_util.h"

namespace vemo {
namespace {

using test::eventually;
using test::FtpClient;
using AdmissionTest = test::ServerFixture;

// Drives a running server over real loopback sockets to check what happens as a connection is
// admitted: the greeting text, the user limit, the blacklist, automatic bans, running out of
// descriptors, starting and stopping the listener, and the roll of live sessions. Each test uses
// the fixture's server, settings, accounts and registry, and connects on port_. DescriptorsUsedUp
// and processCpuSeconds exist only for the descriptor test. A non-empty greeting is framed by
// "220- " lines. In the third case the blank inner line becomes its own "220- " line, and the
// trailing CR LF adds no extra line before the closing frame.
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
    settings().SetString(kSettingGreeting, c.greeting, false);
    FtpClient client;
    ASSERT_TRUE(client.connect(port_));
    // Streaming the greeting names the failing case, since all three cases share one assertion.
    EXPECT_EQ(client.readReply(), c.expected) << c.greeting;
  }
}

TEST_F(AdmissionTest, UserLimitRefusesTheExtraClientUntilOneLeaves) {
  settings().SetInt(kSettingMaxUsers, 2, false);
  FtpClient first = greetedClient();
  FtpClient second = greetedClient();
  // With the limit at 2, this third connection gets a 221 refusal instead of the banner, and the
  // server then closes it.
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
  // greetedClient returns only after the greeting arrives, so all 8 sessions are already in the
  // registry.
  EXPECT_EQ(registry().liveSessionCount(), 8u);
}

TEST_F(AdmissionTest, BlacklistedAddressGetsNotOneByte) {
  accounts().addBan("127.0.0.1");
  FtpClient client;
  ASSERT_TRUE(client.connect(port_));
  EXPECT_TRUE(client.waitClosed(5000));
  // An empty pending buffer after the close shows that a banned address receives no greeting at
  // all.
  EXPECT_EQ(client.pending(), "");
  accounts().removeBan("127.0.0.1");
  // After the ban is removed, the same address is greeted again.
  greetedClient();
}

// While it lives, this process can open no more than `leaveFree` descriptors: the soft
// limit is lowered to a little above what is open and the gap is filled with copies of
// /dev/null.
class DescriptorsUsedUp {
 public:
  // Counts the open descriptors through /proc/self/fd and sets the soft limit 64 above that count.
  // It then duplicates /dev/null until dup fails and closes leaveFree of the copies. For example,
  // with 10 open the limit becomes 74, the fillers take every slot up to it, and leaveFree = 1
  // closes one filler.
  explicit DescriptorsUsedUp(std::size_t leaveFree) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                    std::filesystem::directory_iterator());
    rlimit limited = saved_;
    limited.rlim_cur = static_cast<rlim_t>(open) + 64;
    ::setrlimit(RLIMIT_NOFILE, &limited);
    fillers_.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd = ::dup(fillers_.front().get()); fd >= 0; fd = ::dup(fillers_.front().get())) {
      fillers_.emplace_back(fd);
    }
    // The min keeps the subtraction from going below zero when leaveFree exceeds the number of
    // fillers.
    fillers_.resize(fillers_.size() - std::min(leaveFree, fillers_.size()));
  }
  // Closes the fillers before restoring the old limit, so the limit is never lower than the number
  // of descriptors still open.
  ~DescriptorsUsedUp() {
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Copying is deleted so the saved limit is restored exactly once.
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit saved_{};
  std::vector<FileDescriptor> fillers_;
};

// Adds user and system CPU time for the whole process, with the microseconds scaled by 1e6.
double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(AdmissionTest, OutOfDescriptorsTheClientWaitsWithoutSpinningAndIsServedAfter) {
  // The text log is open by then on a server that has been running.
  ASSERT_TRUE(eventually([this] { return !fileText("VemoFTP.log").empty(); }));
  FtpClient client;
  {
    // Only one descriptor is left free, and the client's own connect takes it. The server then has
    // none left for accept.
    const DescriptorsUsedUp usedUp(1);
    ASSERT_TRUE(client.connect(port_));  // takes the last descriptor
    // The accept loop keeps finding the queued client and no descriptor to take it; a
    // loop that looks again at once burns a whole core for this second.
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Over the one-second sleep, the whole process may use at most a quarter second of CPU.
    EXPECT_LT(processCpuSeconds() - before, 0.25);
  }
  // Once the scope ends the fillers are closed, so the queued client is accepted and greeted.
  EXPECT_EQ(client.readReply().rfind(kBanner, 0), 0u);
  EXPECT_NE(fileText("VemoFTP.log").find("# Out of file descriptors: new connections wait"),
            std::string::npos);
}

TEST_F(AdmissionTest, AutoBanRefusesTemporarilyThenPermanently) {
  SettingsStore& store = settings();
  // Two failed logins within 60 seconds trigger a ban. The refusal text below shows that a
  // duration of 15 gives a 15-minute ban.
  store.SetBool(kSettingAutoBan, true, false);
  store.SetInt(kSettingAutoBanAttempts, 2, false);
  store.SetInt(kSettingAutoBanSpan, 60, false);
  store.SetInt(kSettingAutoBanDuration, 15, false);
  FtpClient client = greetedClient();
  EXPECT_EQ(client.command("USER bob"), "331 Password required.\r\n");
  EXPECT_EQ(client.command("PASS wrong"), "530 User or password not correct.\r\n");
  EXPECT_EQ(client.command("USER bob"), "331 Password required.\r\n");
  // The failure that reaches the attempts closes the session that made it, too.
  EXPECT_EQ(client.command("PASS wrong"),
            "421 Too many failed logins; this address is banned and the connection closed.\r\n");
  EXPECT_TRUE(client.waitClosed(5000));

  const char kTooMany[] =
      "221-You have attempted to log in too many times in a short span of time!\r\n";
  FtpClient banned;
  ASSERT_TRUE(banned.connect(port_));
  EXPECT_EQ(
      banned.readReply(),
      std::string(kTooMany) + "221 A temporary ban for 15 minutes has been placed on this IP.\r\n");
  EXPECT_TRUE(banned.waitClosed(5000));

  // With the duration at 0, the next refusal reports a permanent ban, which puts the address on
  // the blacklist.
  store.SetInt(kSettingAutoBanDuration, 0, false);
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
  server().StopServer();
  ListenSocket occupant;
  // Port 0 lets the system choose a free port, and boundPort reads back which one it chose.
  ASSERT_TRUE(occupant.listenOn(SocketAddress::any(AF_INET, 0)).ok());
  settings().SetInt(kSettingPort, occupant.boundPort(), false);
  // SO_REUSEADDR does not let two sockets listen on one port.
  server().StartServer();
  // StartServer reports the failed bind only through IsServerRunning, the text log and a status
  // event.
  EXPECT_FALSE(server().IsServerRunning());
  const std::string port = std::to_string(occupant.boundPort());
  EXPECT_NE(fileText("VemoFTP.log").find("# Could not initialise server socket at port " + port),
            std::string::npos);
  // The failure must be the most recent status event, and it must be of the server kind.
  const auto events = registry().statusEventsAfter(0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, StatusEventKind::kServer);
  EXPECT_NE(events.back().text.find(" --- Could not initialise server socket at port " + port),
            std::string::npos);
}

TEST_F(AdmissionTest, StoppingTheListenerLeavesSessionsConnected) {
  FtpClient client = greetedClient();
  server().StopServer();
  EXPECT_FALSE(server().IsServerRunning());
  // The session accepted before the stop still gets answers.
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
  FtpClient refused;
  // With the listener closed, nothing accepts on port_.
  EXPECT_FALSE(refused.connect(port_));
  server().StartServer();
  EXPECT_TRUE(server().IsServerRunning());
}

TEST_F(AdmissionTest, SessionsAreNumberedInAcceptOrderAndDisconnectable) {
  FtpClient a = greetedClient();
  FtpClient b = greetedClient();
  EXPECT_EQ(b.command("USER solo"), "230 Access allowed.\r\n");
  SessionRegistry& roll = registry();
  {
    const std::vector<SessionEntry> sessions = roll.sessionEntries();
    ASSERT_EQ(sessions.size(), 2u);
    // Ids are given from 0 in the order sessions are accepted.
    EXPECT_EQ(sessions[0].sessionId, 0u);
    EXPECT_EQ(sessions[1].sessionId, 1u);
    EXPECT_EQ(sessions[1].peerAddress, "127.0.0.1");
  }
  EXPECT_EQ(roll.peerAddressOf(1), "127.0.0.1");
  roll.disconnectSession(1);
  EXPECT_TRUE(b.waitClosed(5000));
  EXPECT_EQ(loggedInCount("solo"), 0);  // a disconnected session releases its login
  // A disconnected session disappears from the registry by id.
  EXPECT_EQ(roll.sessionById(1), nullptr);

  FtpClient c = greetedClient();
  // The new session gets id 2 rather than the freed 1, so ids are not reused. The check is retried
  // because registration may lag behind the greeting.
  EXPECT_TRUE(eventually([&roll] { return roll.sessionById(2) != nullptr; }));
  // Looking up the removed id gives an empty address.
  EXPECT_EQ(roll.peerAddressOf(1), "");
}

TEST_F(AdmissionTest, ShutDownEndsEverySessionAndReleasesItsLogin) {
  FtpClient client = greetedClient();
  ASSERT_EQ(client.command("USER solo"), "230 Access allowed.\r\n");
  // Holding the shared_ptr keeps the account readable after core_ is destroyed.
  const std::shared_ptr<Account> solo = accounts().findAccount("solo");
  ASSERT_EQ(solo->loggedInCount, 1);
  core_.reset();  // shut-down: the server, then every session, then the rest
  EXPECT_TRUE(client.waitClosed(5000));
  EXPECT_EQ(solo->loggedInCount, 0);
}

TEST_F(AdmissionTest, StartAndConnectionsAreRecorded) {
  greetedClient();
  const auto events = registry().statusEventsAfter(0);
  ASSERT_FALSE(events.empty());
  // The first status event is the start line.
  EXPECT_NE(events.front().text.find(" --- Started Vemo FTP Server"), std::string::npos);
  // The access line is written right after the greeting went out.
  EXPECT_TRUE(eventually([this] {
    return fileText("VemoFTP.log").find("] \"Connection established\" 220 -\r\n") !=
           std::string::npos;
  }));
  const std::string log = fileText("VemoFTP.log");
  EXPECT_NE(log.find("#\r\n# Started Vemo FTP Server ["), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 - - ["), std::string::npos) << log;
  // The binary log has a record once a connection has been made.
  EXPECT_FALSE(fileText("VemoFTP.binlog").empty());
}

TEST_F(AdmissionTest, TwoServersInOneProcessKeepTheirOwnState) {
  test::TempDir otherFolder;
  ServerCore other;
  // Port 0 makes the second server pick its own free port, which listeningPort reports.
  other.settings().SetInt(kSettingPort, 0, false);
  other.settings().SetBool(kSettingTextLogEnabled, true, false);
  other.settings().SetString(kSettingLogPath, otherFolder.file("VemoFTP.log"), false);
  other.accounts().replaceAccounts({test::makeAccount("otto", "")});
  other.server().StartServer();
  ASSERT_TRUE(other.server().IsServerRunning());
  const std::uint16_t otherPort = other.server().listeningPort();
  ASSERT_NE(otherPort, port_);

  FtpClient mine = greetedClient();
  FtpClient theirs;
  ASSERT_TRUE(theirs.connect(otherPort));
  theirs.readReply();
  // otto exists only in the second server's accounts and anna only in this one's, so each server
  // answers from its own list.
  EXPECT_EQ(mine.command("USER otto"), "331 Password required.\r\n");
  EXPECT_EQ(theirs.command("USER otto"), "230 Access allowed.\r\n");
  EXPECT_EQ(theirs.command("USER anna"), "331 Password required.\r\n");
  EXPECT_EQ(mine.command("USER anna"), "230 Access allowed.\r\n");

  // Each writes its own log; stopping one leaves the other serving.
  other.server().StopServer();
  EXPECT_EQ(mine.command("NOOP"), "200 Ok.\r\n");
  EXPECT_NE(readFileFrom(otherFolder.file("VemoFTP.log"), 0).find("USER otto"), std::string::npos);
  // This server's log must have no otto login line following USER otto, since that login happened
  // on the other server.
  EXPECT_EQ(fileText("VemoFTP.log").find("USER otto\r\n\n127.0.0.1 - otto"), std::string::npos);
}

}  // namespace
}  // namespace vemo
