// Theft and bounce over IPv6 within one family. The loopback has one IPv6 address, so
// the session's client is given another one ("2001:db8::9"): then every connection from
// ::1 is a stranger's, and ::1 is a third party that EPRT must not reach.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "session_fixture.h"

namespace vemo {
namespace {

constexpr char kFakeClient[] = "2001:db8::9";

int ipv6Socket() {
  return ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_in6 loopback6(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

// Two ends of one IPv6 loopback connection: {client, server}; {-1, -1} without IPv6.
std::pair<int, int> loopbackPair6() {
  const int listener = ipv6Socket();
  sockaddr_in6 address = loopback6(0);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(listener);
    return {-1, -1};
  }
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int client = ipv6Socket();
  ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {client, server};
}

class ExtendedDataTest : public test::SessionFixture {
 protected:
  void SetUp() override {
    auto [clientEnd, serverEnd] = loopbackPair6();
    if (clientEnd < 0) {
      GTEST_SKIP() << "IPv6 loopback (::1) is not available here: skipped";
    }
    ::mkdir(files_.file("pub").c_str(), 0700);
    Account anna = test::makeAccount("anna", "");
    anna.directories = {{files_.file("pub"), 0xFF}};
    core_.accounts().replaceAccounts({anna});
    client_ = test::FtpClient(clientEnd);
    session_ = std::make_unique<FtpSession>(Socket(FileDescriptor(serverEnd)), 7, core_.registry());
    stateOf(*session_).peerAddress = kFakeClient;
    ASSERT_EQ(exchange("USER anna"), "230 Access allowed.\r\n");
  }

  test::TempDir files_;
};

TEST_F(ExtendedDataTest, PassiveConnectionFromAnotherIpv6AddressIsHungUp) {
  const std::string reply = exchange("EPSV");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(reply, match, std::regex(R"(\(\|\|\|(\d+)\|\))"))) << reply;
  const sockaddr_in6 target = loopback6(static_cast<std::uint16_t>(std::stoi(match[1])));
  const int stranger = ipv6Socket();
  ASSERT_EQ(::connect(stranger, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
  // The server hangs up on it: end of stream, and not one byte.
  pollfd entry{stranger, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 5000), 1);
  char byte = 0;
  EXPECT_LE(::recv(stranger, &byte, 1, 0), 0);
  ::close(stranger);
  // The channel still waits for its own client.
  EXPECT_EQ(exchange("LIST"), "150 Opening data connection.\r\n");
  exchange("ABOR");
}

TEST_F(ExtendedDataTest, ActiveConnectionToAnotherIpv6AddressIsRefused) {
  const int listener = ipv6Socket();
  sockaddr_in6 address = loopback6(0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin6_port));
  const char kRefused[] = "504 EPRT only to your own address and to a port from 1024 up.\r\n";
  EXPECT_EQ(exchange("EPRT |2|::1|" + port + "|"), kRefused);
  EXPECT_EQ(exchange("EPRT |2|0:0:0:0:0:0:0:1|" + port + "|"), kRefused);
  EXPECT_EQ(exchange("LIST"), "425 No TCP session established.\r\n");
  pollfd entry{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 500), 0);  // nobody came
  ::close(listener);
}

}  // namespace
}  // namespace vemo
