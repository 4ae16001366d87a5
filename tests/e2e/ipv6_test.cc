// IPv6 and the extended data commands over real sockets: the listener's families, what
// the blacklist, the auto-ban, the per-address limit and the logs make of an IPv6
// client, EPSV and EPRT on both families, the bounce and theft refusals across them,
// EPSV ALL, and the passive settings for NAT (port range, announced address).
#include <gtest/gtest.h>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::extendedPassivePort;
using test::FtpClient;
using test::kOpening;
using test::kTransferOk;
using test::passivePort;
using test::writeFile;

constexpr char kLoopback6[] = "::1";
constexpr char kLoopback4[] = "127.0.0.1";

class Ipv6Test : public test::TransferFixture {
 protected:
  void SetUp() override {
    if (!test::ipv6LoopbackAvailable()) {
      GTEST_SKIP() << "IPv6 loopback (::1) is not available here: the IPv6 tests are skipped";
    }
    TransferFixture::SetUp();
  }

  // EPSV and a connection to the announced port from `from`.
  DataSocket extendedPassive(FtpClient& client, const std::string& from = kLoopback6) {
    const std::string reply = client.command("EPSV");
    const std::uint16_t port = extendedPassivePort(reply);
    EXPECT_NE(port, 0) << reply;
    return test::connectFrom(from, port, from);
  }
};

TEST_F(Ipv6Test, OneListenerTakesBothFamiliesAndShowsEachAddressPlainly) {
  FtpClient six = loggedIn("anna", kLoopback6);
  FtpClient four = loggedIn("anna", kLoopback4);
  EXPECT_EQ(six.command("NOOP"), "200 Ok.\r\n");
  EXPECT_EQ(four.command("NOOP"), "200 Ok.\r\n");
  // An IPv4 client of the dual-stack socket is its dotted quad, never ::ffff:127.0.0.1.
  std::vector<std::string> peers;
  for (const SessionEntry& entry : registry().sessionEntries()) {
    peers.push_back(entry.peerAddress);
  }
  EXPECT_EQ(peers, (std::vector<std::string>{kLoopback6, kLoopback4}));
  EXPECT_TRUE(logShows("::1 - anna ["));
  EXPECT_TRUE(logShows("\n127.0.0.1 - anna ["));
  EXPECT_EQ(fileText("VemoFTP.log").find("::ffff:"), std::string::npos);
}

TEST_F(Ipv6Test, ListenAddressSettingChoosesTheFamilies) {
  struct Case {
    const char* setting;
    bool ipv4;
    bool ipv6;
  };
  const Case cases[] = {
      {"::", true, true},         {"", true, true},     {"0.0.0.0", true, false},
      {"127.0.0.1", true, false}, {"::1", false, true},
  };
  for (const Case& c : cases) {
    server().StopServer();
    settings().SetString(kSettingListenAddress, c.setting, false);
    server().StartServer();
    ASSERT_TRUE(server().IsServerRunning()) << c.setting;
    port_ = server().listeningPort();
    FtpClient client;
    EXPECT_EQ(client.connect(port_, kLoopback4), c.ipv4) << c.setting;
    EXPECT_EQ(client.connect(port_, kLoopback6), c.ipv6) << c.setting;
  }
  // Text that names no address is reported, and nothing listens.
  server().StopServer();
  settings().SetString(kSettingListenAddress, "localhost", false);
  server().StartServer();
  EXPECT_FALSE(server().IsServerRunning());
  EXPECT_TRUE(logShows("# The listen address \"localhost\" is not a numeric IPv4 or IPv6 address"));
}

TEST_F(Ipv6Test, BlacklistAutoBanAndPerAddressLimitHoldForIpv6) {
  accounts().addBan(kLoopback6);
  FtpClient banned;
  ASSERT_TRUE(banned.connect(port_, kLoopback6));
  EXPECT_TRUE(banned.waitClosed(5000));
  EXPECT_EQ(banned.pending(), "");
  greetedClient(kLoopback4);  // another address is served
  accounts().removeBan(kLoopback6);

  // One login per address: the second IPv6 session is refused, an IPv4 one is not.
  Account anna = *accounts().findAccount("anna");
  anna.maxLoginsPerIp = 1;
  accounts().replaceAccounts({anna, *accounts().findAccount("guest")});
  FtpClient first = loggedIn("anna", kLoopback6);
  FtpClient second = greetedClient(kLoopback6);
  EXPECT_EQ(second.command("USER anna"),
            "530 Maximum number of connections from this IP address!\r\n");
  FtpClient other = greetedClient(kLoopback4);
  EXPECT_EQ(other.command("USER anna"), "230 Access allowed.\r\n");

  // A failed password bans the IPv6 address for good: it joins the blacklist as its text.
  settings().SetBool(kSettingAutoBan, true, false);
  settings().SetInt(kSettingAutoBanAttempts, 1, false);
  settings().SetInt(kSettingAutoBanSpan, 60, false);
  settings().SetInt(kSettingAutoBanDuration, 0, false);
  accounts().replaceAccounts({test::makeAccount("bob", "secret-pw")});
  FtpClient guesser = greetedClient(kLoopback6);
  EXPECT_EQ(guesser.command("USER bob"), "331 Password required.\r\n");
  // The failure that reaches the limit also ends the guessing connection.
  EXPECT_EQ(guesser.command("PASS wrong"),
            "421 Too many failed logins; this address is banned and the connection closed.\r\n");
  FtpClient refused;
  ASSERT_TRUE(refused.connect(port_, kLoopback6));
  EXPECT_TRUE(refused.waitClosed(5000));
  EXPECT_EQ(refused.pending(), "");
  EXPECT_EQ(accounts().banList(), std::vector<std::string>{kLoopback6});
  greetedClient(kLoopback4);
}

TEST_F(Ipv6Test, ExtendedCommandsMoveDataOnBothFamilies) {
  const std::string payload = test::patternBytes(300000);
  writeFile(pub("data.bin"), payload);
  for (const char* family : {kLoopback6, kLoopback4}) {
    SCOPED_TRACE(family);
    FtpClient client = loggedIn("anna", family);
    ASSERT_EQ(client.command("TYPE I"), "200 Type set to binary.\r\n");
    // Passive: EPSV names only the port; the client comes back to the same address.
    DataSocket data = extendedPassive(client, family);
    ASSERT_TRUE(data.valid());
    EXPECT_EQ(client.command("RETR data.bin").substr(0, 1), "1");
    EXPECT_TRUE(data.readAll() == payload);
    EXPECT_EQ(client.readReply(), kTransferOk);

    // Active: EPRT to a listener of the client's own.
    test::DataListener own(family);
    EXPECT_EQ(client.command("EPRT " + own.eprtArgument()), "200 Ok.\r\n");
    EXPECT_EQ(client.command("STOR up.bin"), kOpening);
    DataSocket back = own.accept();
    ASSERT_TRUE(back.valid());
    back.sendAll(payload);
    back.close();
    EXPECT_EQ(client.readReply(), kTransferOk);
    EXPECT_TRUE(test::readFile(pub("up.bin")) == payload);
  }
}

TEST_F(Ipv6Test, ProtocolNumbersAndPasvFollowTheControlConnection) {
  FtpClient six = loggedIn("anna", kLoopback6);
  EXPECT_EQ(six.command("PASV"), "522 PASV cannot name an IPv6 address; use EPSV.\r\n");
  EXPECT_EQ(six.command("EPSV 1"), "522 Network protocol not supported, use (2)\r\n");
  EXPECT_NE(extendedPassivePort(six.command("EPSV 2")), 0);
  EXPECT_EQ(six.command("EPSV x"), "501 Syntax error in EPSV argument.\r\n");
  EXPECT_EQ(six.command("EPRT |3|::1|5000|"), "522 Network protocol not supported, use (1,2)\r\n");
  EXPECT_EQ(six.command("EPRT |2|::1|5000"), "501 Syntax error in EPRT argument.\r\n");

  // An IPv4 client of the dual-stack listener is an IPv4 client: PASV works.
  FtpClient four = loggedIn("anna", kLoopback4);
  EXPECT_NE(passivePort(four.command("PASV")), 0);
  EXPECT_EQ(four.command("EPSV 2"), "522 Network protocol not supported, use (1)\r\n");
  EXPECT_NE(extendedPassivePort(four.command("EPSV 1")), 0);
}

TEST_F(Ipv6Test, ActiveConnectionsGoOnlyToTheClientAndNeverToPrivilegedPorts) {
  writeFile(pub("f.txt"), "secret");
  FtpClient client = loggedIn("anna", kLoopback6);
  const char kRefused[] = "504 EPRT only to your own address and to a port from 1024 up.\r\n";
  // A third party on the other family, an address nobody here owns, a privileged port.
  test::DataListener thirdParty(kLoopback4);
  EXPECT_EQ(client.command("EPRT " + thirdParty.eprtArgument()), kRefused);
  EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n");
  EXPECT_EQ(client.command("EPRT |2|2001:db8::1|5000|"), kRefused);
  EXPECT_EQ(client.command("EPRT |2|::1|21|"), kRefused);
  EXPECT_EQ(client.command("EPRT |2|::1|1023|"), kRefused);
  // PORT can only name IPv4 addresses: never this client's, so nothing is armed.
  EXPECT_EQ(client.command("PORT " + thirdParty.portArgument()), "200 Ok.\r\n");
  EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n");
  EXPECT_FALSE(thirdParty.accept(1000).valid());
  // No address at all ("::", as lftp sends it) is the client's own; the port rule stays.
  test::DataListener unnamed(kLoopback6);
  EXPECT_EQ(client.command("EPRT |2|::|" + std::to_string(unnamed.port()) + "|"), "200 Ok.\r\n");
  EXPECT_EQ(client.command("RETR f.txt"), kOpening);
  DataSocket back = unnamed.accept();
  ASSERT_TRUE(back.valid());
  EXPECT_EQ(back.readAll(), "secret");
  EXPECT_EQ(client.readReply(), kTransferOk);
  EXPECT_EQ(client.command("EPRT |2|::|1000|"), kRefused);
  // A refused EPRT also drops a channel armed before it.
  test::DataListener own(kLoopback6);
  EXPECT_EQ(client.command("EPRT " + own.eprtArgument()), "200 Ok.\r\n");
  EXPECT_EQ(client.command("EPRT |2|::1|80|"), kRefused);
  EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n");
  EXPECT_FALSE(own.accept(500).valid());
}

// True when `address`:port can be bound here, that is when nothing listens on it in that
// family.
bool portIsFreeOn(const std::string& address, std::uint16_t port) {
  sockaddr_storage local{};
  socklen_t length = 0;
  if (!test::socketAddress(address, port, local, length)) {
    return false;
  }
  const int handle = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = ::bind(handle, reinterpret_cast<const sockaddr*>(&local), length) == 0;
  ::close(handle);
  return bound;
}

TEST_F(Ipv6Test, StrangersCannotTakeAnExtendedPassiveConnection) {
  writeFile(pub("f.txt"), "secret");
  // An IPv6 session's port takes IPv6 only, an IPv4 session's IPv4 only; and within a
  // family only the client's own address is served.
  struct Case {
    const char* client;
    const char* stranger;
  };
  const Case cases[] = {
      {kLoopback6, kLoopback4},
      {kLoopback4, kLoopback6},
      {kLoopback4, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.client) + " vs " + c.stranger);
    FtpClient client = loggedIn("anna", c.client);
    std::uint16_t port = extendedPassivePort(client.command("EPSV"));
    ASSERT_NE(port, 0);
    const bool otherFamily = (std::string(c.client).find(':') == std::string::npos) !=
                             (std::string(c.stranger).find(':') == std::string::npos);
    if (otherFamily) {
      // The same number in the other family must stay free: a listener there would take
      // the stranger. (Connecting instead could reach another test's server that happens
      // to hold that number; one that does is left behind by asking for another port.)
      bool free = portIsFreeOn(c.stranger, port);
      for (int retry = 0; !free && retry < 5; ++retry) {
        port = extendedPassivePort(client.command("EPSV"));
        ASSERT_NE(port, 0);
        free = portIsFreeOn(c.stranger, port);
      }
      EXPECT_TRUE(free);
    } else {
      DataSocket stranger = test::connectFrom(c.stranger, port, c.client);
      if (stranger.valid()) {
        EXPECT_EQ(stranger.readAll(2000), "");  // hung up on, never served
      }
    }
    DataSocket own = test::connectFrom(c.client, port, c.client);
    ASSERT_TRUE(own.valid());
    EXPECT_EQ(client.command("RETR f.txt").substr(0, 1), "1");
    EXPECT_EQ(own.readAll(), "secret");
    EXPECT_EQ(client.readReply(), kTransferOk);
  }
}

TEST_F(Ipv6Test, AfterEpsvAllOnlyEpsvOpensDataConnections) {
  writeFile(pub("f.txt"), "x");
  FtpClient client = loggedIn("anna", kLoopback4);
  EXPECT_EQ(client.command("EPSV ALL"),
            "200 EPSV ALL: only EPSV opens data connections from now on.\r\n");
  const char kOnlyEpsv[] = "503 Only EPSV may open data connections after EPSV ALL.\r\n";
  test::DataListener own(kLoopback4);
  EXPECT_EQ(client.command("PASV"), kOnlyEpsv);
  EXPECT_EQ(client.command("PORT " + own.portArgument()), kOnlyEpsv);
  EXPECT_EQ(client.command("EPRT " + own.eprtArgument()), kOnlyEpsv);
  DataSocket data = extendedPassive(client, kLoopback4);
  EXPECT_EQ(client.command("RETR f.txt").substr(0, 1), "1");
  EXPECT_EQ(data.readAll(), "x");
  EXPECT_EQ(client.readReply(), kTransferOk);
}

TEST_F(Ipv6Test, PassivePortsComeFromTheConfiguredRangeUntilItRunsOut) {
  // A range of one port, free a moment ago.
  std::uint16_t only = 0;
  {
    test::DataListener probe(kLoopback4);
    only = probe.port();
  }
  settings().SetInt(kSettingPassivePortFirst, only, false);
  settings().SetInt(kSettingPassivePortLast, only, false);
  FtpClient first = loggedIn("anna", kLoopback4);
  FtpClient second = loggedIn("anna", kLoopback4);
  const std::uint16_t taken = passivePort(first.command("PASV"));
  if (taken == 0) {
    GTEST_SKIP() << "port " << only << " was taken by another program meanwhile";
  }
  EXPECT_EQ(taken, only);
  // Taken by the first session: the others hear so until it is free again.
  EXPECT_EQ(second.command("EPSV"), "425 No passive port is free; try again later.\r\n");
  EXPECT_EQ(second.command("PASV"), "425 No passive port is free; try again later.\r\n");
  EXPECT_EQ(first.command("ABOR"), "226 Ok.\r\n");
  EXPECT_EQ(extendedPassivePort(second.command("EPSV")), only);
  // IPv6 listeners are apart from IPv4 ones: the same port serves an IPv6 session too.
  FtpClient six = loggedIn("anna", kLoopback6);
  EXPECT_EQ(extendedPassivePort(six.command("EPSV")), only);
}

TEST_F(Ipv6Test, PasvAnnouncesTheConfiguredAddress) {
  struct Case {
    const char* setting;
    const char* announced;  // null: refused
  };
  const Case cases[] = {
      {"", "127,0,0,1"},          {"192.0.2.44", "192,0,2,44"},
      {"localhost", "127,0,0,1"}, {"no-such-host.invalid", nullptr},
      {"2001:db8::1", nullptr},  // PASV cannot name it
  };
  FtpClient client = loggedIn("anna", kLoopback4);
  for (const Case& c : cases) {
    settings().SetString(kSettingPassiveAddress, c.setting, false);
    const std::string reply = client.command("PASV", 20000);  // a name service may be slow
    if (c.announced == nullptr) {
      EXPECT_EQ(reply,
                std::string("425 The passive address ") + c.setting + " cannot be looked up.\r\n");
      continue;
    }
    const std::uint16_t port = passivePort(reply);
    ASSERT_NE(port, 0) << c.setting << ": " << reply;
    EXPECT_NE(reply.find(std::string("(") + c.announced + ","), std::string::npos) << reply;
    // EPSV names no address at all; the listener is the same either way.
    EXPECT_NE(extendedPassivePort(client.command("EPSV")), 0) << c.setting;
  }
}

}  // namespace
}  // namespace vemo
