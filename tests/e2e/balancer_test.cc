// Behind a balancer: the PROXY header's client is the session's address for logins, the
// log, the status, PORT and the passive data connection; what is not a balancer's header
// is refused and the text log says why; the balancer's health check leaves no trace.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::eventually;
using test::FtpClient;

const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A form-2 header for an IPv4 client (or, with `local`, the balancer's own check).
std::string v2Header(const std::string& client, std::uint16_t port, bool local = false) {
  std::string header = kV2Signature;
  header += local ? '\x20' : '\x21';
  header += local ? '\x00' : '\x11';
  header += '\x00';
  header += local ? '\x00' : '\x0C';
  if (!local) {
    in_addr source{};
    in_addr destination{};
    ::inet_pton(AF_INET, client.c_str(), &source);
    ::inet_pton(AF_INET, "127.0.0.1", &destination);
    header.append(reinterpret_cast<const char*>(&source), 4);
    header.append(reinterpret_cast<const char*>(&destination), 4);
    header += static_cast<char>(port >> 8);
    header += static_cast<char>(port & 0xFF);
    header += '\x00';
    header += '\x15';
  }
  return header;
}

// A control connection from `source` (any 127/8 address).
FtpClient clientFrom(const std::string& source, std::uint16_t port) {
  DataSocket socket = test::connectFrom(source, port);
  const int handle = ::dup(socket.handle());
  return FtpClient(handle);
}

class BalancerTest : public test::TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    settings().SetBool(kSettingProxyProtocol, true, false);
    settings().SetString(kSettingProxyFrom, "127.0.0.1, ::1", false);
    std::ofstream(files_.file("pub/data.bin"), std::ios::binary) << std::string(70000, 'd');
  }

  std::string log() { return fileText("VemoFTP.log"); }
  std::size_t connectionsRecorded() {
    std::error_code error;
    const auto size = std::filesystem::file_size(install_.file("VemoFTP.binlog"), error);
    return error ? 0 : static_cast<std::size_t>(size);
  }
};

TEST_F(BalancerTest, TheHeadersClientIsTheSessionsAddress) {
  FtpClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send("PROXY TCP4 192.0.2.7 127.0.0.1 40001 21\r\n"));
  EXPECT_EQ(client.readReply().rfind(kBanner, 0), 0u);
  EXPECT_EQ(client.command("USER anna"), "230 Access allowed.\r\n");
  const auto entries = registry().sessionEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].peerAddress, "192.0.2.7");
  // PORT may name the client's own address only, which is no longer the balancer's: a
  // PORT to the balancer arms nothing.
  EXPECT_EQ(client.command("PORT 127,0,0,1,200,10").substr(0, 4), "200 ");
  EXPECT_EQ(client.command("NLST").substr(0, 4), "425 ");
  EXPECT_EQ(client.command("CWD /pub").substr(0, 4), "250 ");

  // Passive data through the balancer: a header naming another client is hung up on,
  // the session's own client gets the file.
  const std::uint16_t dataPort = test::passivePort(client.command("PASV"));
  ASSERT_NE(dataPort, 0);
  DataSocket stranger = test::connectFrom("127.0.0.1", dataPort);
  ASSERT_TRUE(stranger.sendAll(v2Header("192.0.2.8", 40002)));
  EXPECT_EQ(stranger.readAll(5000), "");
  DataSocket data = test::connectFrom("127.0.0.1", dataPort);
  ASSERT_TRUE(data.sendAll(v2Header("192.0.2.7", 40003)));
  const std::string opening = client.command("RETR data.bin");
  EXPECT_TRUE(opening.rfind("150 ", 0) == 0 || opening.rfind("125 ", 0) == 0) << opening;
  EXPECT_EQ(data.readAll(), std::string(70000, 'd'));
  EXPECT_EQ(client.readReply(10000).substr(0, 4), "226 ");
  EXPECT_EQ(client.command("QUIT"), "221 Bye.\r\n");
  EXPECT_TRUE(eventually([this] { return log().find("192.0.2.7 - anna ") != std::string::npos; }))
      << log();
  EXPECT_EQ(log().find("127.0.0.1 - anna"), std::string::npos) << log();

  // The client's address is the one the blacklist is asked about.
  accounts().addBan("192.0.2.66");
  FtpClient banned;
  ASSERT_TRUE(banned.connect(port_));
  ASSERT_TRUE(banned.send(v2Header("192.0.2.66", 40004)));
  EXPECT_TRUE(banned.waitClosed(5000));
  EXPECT_EQ(banned.pending(), "");
}

TEST_F(BalancerTest, WhatIsNotABalancersHeaderIsRefusedWithTheReason) {
  struct Case {
    const char* name;
    const char* source;
    std::string bytes;
    bool endStream;
    const char* logged;
  };
  const Case cases[] = {
      {"not a balancer", "127.0.0.3", "PROXY TCP4 192.0.2.7 127.0.0.1 1 21\r\n", false,
       "Control connection from 127.0.0.3 refused: ProxyProtocol is on and it is not a "
       "balancer listed in ProxyFrom"},
      {"no header", "127.0.0.1", "USER anna\r\n", false,
       "Control connection from balancer 127.0.0.1 refused: the connection does not begin "
       "with a PROXY header"},
      {"malformed", "127.0.0.1", "PROXY TCP4 192.0.2.7 nowhere 1 21\r\n", false,
       "refused: an address of the PROXY line is not one of the family it names"},
      {"too long", "127.0.0.1", "PROXY UNKNOWN " + std::string(120, 'x'), false,
       "refused: the PROXY line is longer than 107 bytes"},
      {"truncated", "127.0.0.1", v2Header("192.0.2.7", 1).substr(0, 20), true,
       "refused: the connection closed in the middle of its PROXY header (20 bytes)"},
      {"silent", "127.0.0.1", "", false, "refused: no PROXY header within 5 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpClient client = clientFrom(c.source, port_);
    ASSERT_TRUE(c.bytes.empty() || client.send(c.bytes));
    if (c.endStream) {
      ::shutdown(client.handle(), SHUT_WR);
    }
    EXPECT_TRUE(client.waitClosed(8000));
    EXPECT_EQ(client.pending(), "");
    EXPECT_TRUE(eventually([&] { return log().find(c.logged) != std::string::npos; })) << log();
  }
  EXPECT_EQ(log().find("Connection established"), std::string::npos);
  // Nothing was left of them in the roll.
  EXPECT_TRUE(eventually([this] { return registry().liveSessionCount() == 0; }));
}

TEST_F(BalancerTest, HealthCheckIsAnsweredAndLeavesNoTrace) {
  const std::size_t before = connectionsRecorded();
  FtpClient check;
  ASSERT_TRUE(check.connect(port_));
  ASSERT_TRUE(check.send(v2Header("", 0, true)));
  EXPECT_EQ(check.readReply(), "220 Vemo FTP Server 2.0.2\r\n");
  EXPECT_TRUE(check.waitClosed(5000));
  EXPECT_TRUE(eventually([this] { return registry().liveSessionCount() == 0; }));
  EXPECT_EQ(connectionsRecorded(), before);
  EXPECT_EQ(log().find("Connection established"), std::string::npos) << log();

  // A client's connection is recorded and logged (so the two looks above can see one).
  FtpClient client;
  ASSERT_TRUE(client.connect(port_));
  ASSERT_TRUE(client.send(v2Header("192.0.2.7", 40005)));
  EXPECT_EQ(client.readReply().rfind(kBanner, 0), 0u);
  EXPECT_TRUE(eventually([&] { return connectionsRecorded() > before; }));
  // The log line may follow the banner by a moment.
  EXPECT_TRUE(eventually([this] { return log().find("192.0.2.7") != std::string::npos; })) << log();
}

}  // namespace
}  // namespace vemo
