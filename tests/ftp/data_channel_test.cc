// The pure parts of the data channel: PORT arguments and the bounce rule, the passive
// port counter, the passive reply text, and the sharing of server-wide speed limits.
#include <gtest/gtest.h>

#include "ftp/data_commands.h"
#include "ftp/transfer_rates.h"

namespace vemo {
namespace {

TEST(PortArgumentTest, ParsesSixDecimalFields) {
  struct Case {
    const char* argument;
    const char* address;  // null: invalid
    std::uint32_t port;
  };
  const Case cases[] = {
      {"192,168,0,10,4,1", "192.168.0.10", 1025},
      {"10,0,0,1,0,21", "10.0.0.1", 21},
      {"010,000,000,001,000,021", "10.0.0.1", 21},
      {"1,2,3,4,300,1", "1.2.3.4", 300 * 256 + 1},
      {"1,2,3,4,5", nullptr, 0},
      {"1,2,3,4,5,6,7", nullptr, 0},
      {"a,b,c,d,e,f", nullptr, 0},
      {"1,2,3,4,5,6 ", nullptr, 0},
      {"", nullptr, 0},
      {"99999999999999999999,0,0,1,0,1", "1000000000.0.0.1", 1},
  };
  for (const Case& c : cases) {
    const std::optional<PortTarget> target = parsePortArgument(c.argument);
    if (c.address == nullptr) {
      EXPECT_FALSE(target) << c.argument;
      continue;
    }
    ASSERT_TRUE(target) << c.argument;
    EXPECT_EQ(target->address, c.address) << c.argument;
    EXPECT_EQ(target->port, c.port) << c.argument;
  }
}

TEST(PortArgumentTest, OnlyTheClientsOwnAddressAndUnprivilegedPorts) {
  struct Case {
    const char* argument;
    bool allowed;
  };
  const Case cases[] = {
      {"192,0,2,7,4,0", true},     {"192,0,2,7,3,255", false},  // port 1023
      {"192,0,2,8,4,0", false},    {"192,0,2,7,0,21", false},
      {"192,0,2,7,256,21", false},  // low 16 bits: port 21
      {"192,0,2,7,260,0", true},    // low 16 bits: port 1024
      {"192,0,2,007,4,0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowedPortTarget(c.argument, "192.0.2.7").has_value(), c.allowed) << c.argument;
  }
  EXPECT_FALSE(allowedPortTarget("0,0,0,0,4,0", ""));
}

TEST(PassivePortTest, CounterStaysAValidPortAboveTheFirst) {
  struct Case {
    std::int32_t counter;
    std::int32_t step;
    std::int32_t next;
  };
  const Case cases[] = {
      {49152, 0, 49152}, {49152, 999, 50151}, {65535, 0, 65535},
      {65535, 1, 49152}, {65000, 999, 49615}, {65535, 999, 50150},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passivePortAfter(c.counter, c.step), c.next) << c.counter << "+" << c.step;
  }
  for (int i = 0; i < 100; ++i) {
    const std::uint16_t port = takePassivePort(999);
    EXPECT_GE(port, kFirstPassivePort);
  }
}

TEST(PassivePortTest, ReplyTextNamesAddressAndPort) {
  struct Case {
    const char* address;
    std::uint16_t port;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"192.168.0.2", 50000, "Entering Passive Mode (192,168,0,2,195,80)"},
      {"127.0.0.1", 65535, "Entering Passive Mode (127,0,0,1,255,255)"},
      {"10.0.0.1", 255, "Entering Passive Mode (10,0,0,1,0,255)"},
      {"::1", 50000, std::nullopt},  // the reply has no room for an IPv6 address
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passiveModeText(*SocketAddress::parse(c.address, c.port)), c.text) << c.address;
  }
}

TEST(ServerLimitTest, SpareIsSharedAndExcessTaken) {
  struct Case {
    const char* what;
    std::int32_t max;
    std::vector<LimitShare> before;
    std::vector<std::int32_t> after;
  };
  const Case cases[] = {
      {"over: excess taken evenly", 100, {{80 * 1024, 0, 0}, {40 * 1024, 0, 0}}, {70, 30}},
      {"under: spare on top, capped by the account", 100, {{20 * 1024, 50, 0}}, {50}},
      {"under: spare on top", 100, {{20 * 1024, 0, 0}, {30 * 1024, 0, 7}}, {45, 55}},
      {"exactly at the limit: nothing changes",
       100,
       {{60 * 1024, 0, 5}, {40 * 1024, 0, 9}},
       {5, 9}},
      {"over: an idle connection goes to 1 KB/s", 10, {{50 * 1024, 0, 0}, {0, 0, 0}}, {10, 1}},
      {"over: never below 1 KB/s", 10, {{12 * 1024, 0, 0}, {200 * 1024, 0, 0}}, {1, 99}},
      {"nobody measured yet: nothing changes", 10, {{0, 0, 0}, {0, 5, 5}}, {0, 5}},
  };
  for (const Case& c : cases) {
    std::vector<LimitShare> shares = c.before;
    shareServerLimit(c.max, shares);
    std::vector<std::int32_t> limits;
    for (const LimitShare& share : shares) {
      limits.push_back(share.limitKBps);
    }
    EXPECT_EQ(limits, c.after) << c.what;
  }
}

TEST(ServerLimitTest, SmoothedRateIsTheMeanOfOldAndNew) {
  EXPECT_EQ(smoothedRate(1000, 0), 500u);
  EXPECT_EQ(smoothedRate(1000, 1000), 1000u);
  EXPECT_EQ(smoothedRate(1ull << 40, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vemo
