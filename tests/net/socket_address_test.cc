// SocketAddress: address text read and written for both families, what is refused, and
// the port beside the host part.
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace vemo {
namespace {

TEST(SocketAddressTest, TextComesBackInItsOneWrittenForm) {
  struct Case {
    const char* text;
    int family;
    const char* written;  // the text the address gives back
  };
  const Case cases[] = {
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"192.0.2.7", AF_INET, "192.0.2.7"},
      {"255.255.255.255", AF_INET, "255.255.255.255"},
      {"::", AF_INET6, "::"},
      {"::1", AF_INET6, "::1"},
      {"2001:db8::7", AF_INET6, "2001:db8::7"},
      {"2001:DB8:0:0:0:0:0:7", AF_INET6, "2001:db8::7"},
      {"fe80:0000:0000:0000:0202:b3ff:fe1e:8329", AF_INET6, "fe80::202:b3ff:fe1e:8329"},
      // An IPv4-mapped address is the IPv4 address it maps.
      {"::ffff:192.0.2.7", AF_INET, "192.0.2.7"},
      {"::FFFF:c000:0207", AF_INET, "192.0.2.7"},
      {"::ffff:0.0.0.0", AF_INET, "0.0.0.0"},
      {"::192.0.2.7", AF_INET6, "::192.0.2.7"},  // the old compatible form maps nothing
      {"64:ff9b::192.0.2.7", AF_INET6, "64:ff9b::c000:207"},
      {"1:2:3:4:5:6:7:8", AF_INET6, "1:2:3:4:5:6:7:8"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", AF_INET6,
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    const std::optional<SocketAddress> address = SocketAddress::parse(c.text, 2121);
    ASSERT_TRUE(address) << c.text;
    EXPECT_EQ(address->family(), c.family) << c.text;
    EXPECT_EQ(address->text(), c.written) << c.text;
    EXPECT_EQ(address->port(), 2121) << c.text;
    EXPECT_EQ(address->length(), c.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6))
        << c.text;
    // The written form reads back as the same address.
    const std::optional<SocketAddress> again = SocketAddress::parse(address->text());
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(again->text(), c.written) << c.text;
  }
}

TEST(SocketAddressTest, AnythingButAPlainNumericAddressIsRefused) {
  // The explicit length keeps the NUL and the 'x' after it in the string. A parser that stopped at
  // the NUL would see a valid 127.0.0.1.
  const std::string withNul("127.0.0.1\0x", 11);
  // 46 characters is one more than the longest valid text, the 45-character mixed form checked at
  // the end of this test.
  const std::string tooLong(46, '1');
  const char* const cases[] = {
      "",           "1.2.3",     "1.2.3.4.5",    "1.2.3.256",
      "01.2.3.4",  // a leading zero could be read as octal elsewhere
      "1.2.3.-4",   " 1.2.3.4",  "1.2.3.4 ",     "1.2.3.4:21",
      "0x7f.0.0.1", "localhost", "::1::",        "1:2:3:4:5:6:7:8:9",
      "12345::",    "[::1]",     "fe80::1%eth0", "::1 ",
      ":",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(SocketAddress::parse(text)) << '"' << text << '"';
  }
  EXPECT_FALSE(SocketAddress::parse(withNul));
  EXPECT_FALSE(SocketAddress::parse(tooLong));
  // The longest valid text still fits.
  EXPECT_TRUE(SocketAddress::parse("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"));
}

// withPort returns a new address with the same host and family. The original keeps its port, which
// the last check confirms.
TEST(SocketAddressTest, PortIsKeptApartFromTheHost) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  const Case cases[] = {{"192.0.2.7", 0}, {"192.0.2.7", 21},    {"192.0.2.7", 65535},
                        {"::1", 0},       {"2001:db8::1", 990}, {"2001:db8::1", 65535}};
  for (const Case& c : cases) {
    const SocketAddress address = *SocketAddress::parse(c.text, c.port);
    EXPECT_EQ(address.port(), c.port) << c.text;
    const SocketAddress moved = address.withPort(50000);
    EXPECT_EQ(moved.port(), 50000) << c.text;
    EXPECT_EQ(moved.text(), address.text()) << c.text;
    EXPECT_EQ(moved.family(), address.family()) << c.text;
    EXPECT_EQ(address.port(), c.port) << "withPort changed the original: " << c.text;
  }
}

// any() gives the wildcard of each IP family. For any other family it gives the empty address:
// AF_UNSPEC, empty text and port 0.
TEST(SocketAddressTest, WildcardAndIpv4BytesPerFamily) {
  const SocketAddress v4 = SocketAddress::any(AF_INET, 21);
  EXPECT_EQ(v4.family(), AF_INET);
  EXPECT_EQ(v4.text(), "0.0.0.0");
  EXPECT_EQ(v4.port(), 21);
  const SocketAddress v6 = SocketAddress::any(AF_INET6, 21);
  EXPECT_EQ(v6.family(), AF_INET6);
  EXPECT_EQ(v6.text(), "::");
  EXPECT_EQ(v6.port(), 21);
  const SocketAddress none = SocketAddress::any(AF_UNIX, 21);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.family(), AF_UNSPEC);
  EXPECT_EQ(none.text(), "");
  EXPECT_EQ(none.port(), 0);
  EXPECT_TRUE(SocketAddress().empty());

  const std::array<std::uint8_t, 4> expected{192, 0, 2, 7};
  EXPECT_EQ(SocketAddress::parse("192.0.2.7")->ipv4Bytes(), expected);
  EXPECT_EQ(SocketAddress::parse("::ffff:192.0.2.7")->ipv4Bytes(), expected);
  EXPECT_FALSE(SocketAddress::parse("2001:db8::c000:207")->ipv4Bytes());
  EXPECT_FALSE(SocketAddress().ipv4Bytes());
}

// fromSystem takes a system address only when the given length is a full address of a supported
// family. The IPv6 address cut to sizeof(sockaddr_in) is refused, and so is an AF_UNIX family.
TEST(SocketAddressTest, OnlyCompleteSystemAddressesAreTaken) {
  const SocketAddress v6 = *SocketAddress::parse("2001:db8::5", 443);
  sockaddr_storage storage{};
  std::memcpy(&storage, v6.data(), v6.length());
  const std::optional<SocketAddress> whole = SocketAddress::fromSystem(storage, v6.length());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text(), "2001:db8::5");
  EXPECT_EQ(whole->port(), 443);
  EXPECT_FALSE(SocketAddress::fromSystem(storage, sizeof(sockaddr_in)));  // cut short
  storage.ss_family = AF_UNIX;
  EXPECT_FALSE(SocketAddress::fromSystem(storage, sizeof storage));
}

// A dual-stack socket reports an IPv4 client as ::ffff:a.b.c.d; every user of the address
// (logs, bans, the data-connection checks, PASV) must see the dotted quad and its port.
TEST(SocketAddressTest, SystemReportOfAMappedClientIsItsIpv4Address) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(40000);
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:10.1.2.3", &v6.sin6_addr), 1);
  sockaddr_storage storage{};
  std::memcpy(&storage, &v6, sizeof v6);
  const std::optional<SocketAddress> address = SocketAddress::fromSystem(storage, sizeof v6);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->family(), AF_INET);
  EXPECT_EQ(address->text(), "10.1.2.3");
  EXPECT_EQ(address->port(), 40000);
  EXPECT_EQ(address->length(), sizeof(sockaddr_in));
}

TEST(SocketAddressTest, OnlyTheWildcardsAreUnspecified) {
  struct Case {
    const char* text;
    bool unspecified;
  };
  const Case cases[] = {{"0.0.0.0", true},        {"::", true},        {"0:0:0:0:0:0:0:0", true},
                        {"::ffff:0.0.0.0", true}, {"::1", false},      {"127.0.0.1", false},
                        {"0.0.0.1", false},       {"::0.0.0.1", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(SocketAddress::parse(c.text)->isUnspecified(), c.unspecified) << c.text;
  }
  EXPECT_FALSE(SocketAddress().isUnspecified());
}

}  // namespace
}  // namespace vemo
