// The pure parts of the data channel: PORT arguments and the bounce rule, the passive
// port counter, the passive reply text, and the sharing of server-wide speed limits.
#include <gtest/gtest.h>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "core/server_core.h"
#include "ftp/data_commands.h"
#include "ftp/extended_data_commands.h"
#include "ftp/transfer_rates.h"

namespace vemo {
namespace {

// parsePortArgument takes exactly six comma-separated decimal fields with nothing before or after
// them. It joins the first four with dots as the address and computes the port as fifth * 256 +
// sixth, so "192,168,0,10,4,1" gives 4 * 256 + 1 = 1025. Leading zeros are dropped from each
// field. A field above 255 is not refused at this stage, so "300,1" yields port 76801.
TEST(PortArgumentTest, ParsesSixDecimalFields) {
  struct Case {
    const char* argument;
    const char* address;  // null: invalid
    // Thirty-two bits, since the parsed port can exceed 65535, as the 300 case shows.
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
    // A refused argument only has to come back empty; nothing else is checked for it.
    if (c.address == nullptr) {
      EXPECT_FALSE(target) << c.argument;
      continue;
    }
    // ASSERT stops the test before target is dereferenced below, in case an argument that should
    // parse did not.
    ASSERT_TRUE(target) << c.argument;
    EXPECT_EQ(target->address, c.address) << c.argument;
    EXPECT_EQ(target->port, c.port) << c.argument;
  }
}

// allowedPortTarget keeps the argument only when its address equals the peer text and the low 16
// bits of the port are at least 1024. Traced: "4,0" is 1024 and passes, and "3,255" is 1023 and
// fails. "256,21" is 65557, whose low 16 bits are 21. "260,0" is 66560, whose low 16 bits are
// 1024. "007" passes because parsing turns it into "7".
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
    // Only whether a target comes back is checked here, not its contents.
    EXPECT_EQ(allowedPortTarget(c.argument, "192.0.2.7").has_value(), c.allowed) << c.argument;
  }
  // With an empty peer text no address can match, so even this argument with an unprivileged port
  // is refused.
  EXPECT_FALSE(allowedPortTarget("0,0,0,0,4,0", ""));
}

// Without a configured range, passivePortAfter adds the step to the counter and keeps the result
// within 49152..65535, continuing at 49152 past the top. Traced: 65535 + 1 gives 49152. 65000 +
// 999 = 65999 lies 463 above 65536, so it lands on 49152 + 463 = 49615.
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
  // A hundred takes of 999 move the counter 99900 in all, wrapping the 16384-port range several
  // times, and every port must still stay at or above kFirstPassivePort.
  PassivePortCounter ports;
  for (int i = 0; i < 100; ++i) {
    const std::uint16_t port = ports.take(999);
    EXPECT_GE(port, kFirstPassivePort);
  }
}

// Every case agrees with first + (counter - first + step) modulo the number of ports in the range.
// For the ten ports 30000..30009, 30005 + 999 gives offset 1004 and so 30004. A counter of 49152
// left by another range gives offset 19152 and so 30002. A single-port range always gives that
// port, and 1..65535 wraps 65535 + 1 to 1.
TEST(PassivePortTest, CounterStaysInsideAConfiguredRange) {
  struct Case {
    PassivePortRange range;
    std::int32_t counter;
    std::int32_t step;
    std::int32_t next;
  };
  const Case cases[] = {
      {{30000, 30009}, 30000, 0, 30000},   {{30000, 30009}, 30000, 9, 30009},
      {{30000, 30009}, 30009, 1, 30000},   {{30000, 30009}, 30005, 999, 30004},
      {{30000, 30009}, 49152, 0, 30002},  // the counter came from another range
      {{30000, 30000}, 65535, 999, 30000}, {{1, 65535}, 65535, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passivePortAfter(c.counter, c.step, c.range), c.next)
        << c.range.first << "-" << c.range.last << ": " << c.counter << "+" << c.step;
  }
  // Five ports, 40000..40004, are taken a hundred times with step 999, and every port must stay
  // inside them.
  PassivePortCounter ports;
  for (int i = 0; i < 100; ++i) {
    const std::uint16_t port = ports.take(999, {40000, 40004});
    EXPECT_GE(port, 40000);
    EXPECT_LE(port, 40004);
  }
}

// Each server counts its own passive ports: what one hands out does not move the other.
TEST(PassivePortTest, EachServerHasItsOwnCounter) {
  ServerCore first;
  ServerCore second;
  // A new counter starts at kFirstPassivePort and take adds the step before returning. Hence +5
  // and then +10 from the same server, while the second server starts again at +5.
  EXPECT_EQ(first.registry().passivePorts().take(5), kFirstPassivePort + 5);
  EXPECT_EQ(first.registry().passivePorts().take(5), kFirstPassivePort + 10);
  EXPECT_EQ(second.registry().passivePorts().take(5), kFirstPassivePort + 5);
}

// passivePortRange keeps the two settings only as an ordered pair of valid ports, and a
// single-port range such as 21..21 is kept. A reversed pair, a first of zero or below, or a last
// above 65535 makes it return the whole default 49152..65535 instead.
TEST(PassivePortTest, SettingsMakeARangeOrTheDefaultOne) {
  struct Case {
    std::int32_t first;
    std::int32_t last;
    std::int32_t wantFirst;
    std::int32_t wantLast;
  };
  const Case cases[] = {
      {49152, 65535, 49152, 65535}, {30000, 30010, 30000, 30010}, {21, 21, 21, 21},
      {30010, 30000, 49152, 65535},  // backwards
      {0, 100, 49152, 65535},       {1000, 65536, 49152, 65535},  {-5, -1, 49152, 65535},
  };
  for (const Case& c : cases) {
    // A fresh store per case keeps one case's settings from reaching the next.
    SettingsStore settings;
    settings.SetInt(kSettingPassivePortFirst, c.first, false);
    settings.SetInt(kSettingPassivePortLast, c.last, false);
    const PassivePortRange range = passivePortRange(settings);
    EXPECT_EQ(range.first, c.wantFirst) << c.first << "-" << c.last;
    EXPECT_EQ(range.last, c.wantLast) << c.first << "-" << c.last;
  }
}

// parseEprtArgument reads delimiter, family, delimiter, address, delimiter, port, delimiter; the
// delimiter is the first character, and nothing may precede or follow. Family 1 must hold dotted
// IPv4 and family 2 IPv6 text, and any other single digit is kUnknownProtocol. kMalformed covers
// an empty or two-digit family, a hostname, brackets, a zone, a zero-padded octet, and a port that
// is 0, above 65535, signed or zero-padded.
TEST(EprtArgumentTest, ReadsBothFamiliesStrictly) {
  struct Case {
    const char* argument;
    EprtError error;
    const char* address;  // for kNone
    std::uint16_t port;
  };
  const Case cases[] = {
      {"|1|132.235.1.2|6275|", EprtError::kNone, "132.235.1.2", 6275},
      {"|2|1080::8:800:200C:417A|5282|", EprtError::kNone, "1080::8:800:200c:417a", 5282},
      {"|2|::1|65535|", EprtError::kNone, "::1", 65535},
      {"!1!10.0.0.1!1024!", EprtError::kNone, "10.0.0.1", 1024},  // any delimiter
      {"|2|::ffff:10.0.0.1|2000|", EprtError::kNone, "10.0.0.1", 2000},
      {"|3|10.0.0.1|2000|", EprtError::kUnknownProtocol, nullptr, 0},
      {"|9|::1|2000|", EprtError::kUnknownProtocol, nullptr, 0},
      {"|1|::1|2000|", EprtError::kMalformed, nullptr, 0},       // family and form disagree
      {"|2|10.0.0.1|2000|", EprtError::kMalformed, nullptr, 0},  // likewise
      {"|1|10.0.0.1|2000", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|2000||", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|2000| ", EprtError::kMalformed, nullptr, 0},
      {" |1|10.0.0.1|2000|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|0|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|65536|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|02000|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|+2000|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.1|99999999999999999999|", EprtError::kMalformed, nullptr, 0},
      {"|1|10.0.0.01|2000|", EprtError::kMalformed, nullptr, 0},
      {"|1|host.example|2000|", EprtError::kMalformed, nullptr, 0},
      {"|2|[::1]|2000|", EprtError::kMalformed, nullptr, 0},
      {"|2|fe80::1%eth0|2000|", EprtError::kMalformed, nullptr, 0},
      {"|12|10.0.0.1|2000|", EprtError::kMalformed, nullptr, 0},
      {"||10.0.0.1|2000|", EprtError::kMalformed, nullptr, 0},
      {"1|1|10.0.0.1|2000|", EprtError::kMalformed, nullptr, 0},  // a digit cannot delimit
      {"|1||2000|", EprtError::kMalformed, nullptr, 0},
      {"|", EprtError::kMalformed, nullptr, 0},
      {"", EprtError::kMalformed, nullptr, 0},
  };
  for (const Case& c : cases) {
    const EprtArgument parsed = parseEprtArgument(c.argument);
    EXPECT_EQ(parsed.error, c.error) << c.argument;
    // The target is read only for accepted arguments.
    if (c.error == EprtError::kNone) {
      // text() is normalized: IPv6 comes out in lower case, and an IPv4-mapped IPv6 address as
      // plain dotted IPv4.
      EXPECT_EQ(parsed.target.text(), c.address) << c.argument;
      EXPECT_EQ(parsed.target.port(), c.port) << c.argument;
    }
  }
}

TEST(EprtArgumentTest, OnlyTheClientsOwnAddressAndUnprivilegedPorts) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* peer;
    bool allowed;
  };
  const Case cases[] = {
      {"2001:db8::7", 1024, "2001:db8::7", true},
      {"2001:db8::7", 1023, "2001:db8::7", false},
      {"2001:db8::8", 4000, "2001:db8::7", false},
      {"::ffff:192.0.2.7", 4000, "192.0.2.7", true},
      {"192.0.2.7", 4000, "2001:db8::7", false},
      {"::1", 4000, "127.0.0.1", false},
      {"192.0.2.7", 4000, "", false},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so every address in the table must parse.
    EXPECT_EQ(allowedActiveTarget(*SocketAddress::parse(c.address, c.port), c.peer), c.allowed)
        << c.address << " " << c.port << " from " << c.peer;
  }
}

// passiveModeText writes the address and port as PORT's six fields, high port byte first: 50000 =
// 195 * 256 + 80, and 255 = 0 * 256 + 255.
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

// shareServerLimit rewrites each share's limitKBps so that running transfers split the server
// limit. Traced with 2000: four equal demands get 500 each, and an account cap of 200 leaves 1800
// for the other three, 600 each. A measured 100 KB/s under a limit of 500 gets 125, a quarter
// above its rate, and the others split 1875 as 625. A rate of 124 against a limit of 125 counts as
// using it and gets a full share again, as does an unmeasured rate of 0.
TEST(ServerLimitTest, RunningTransfersGetMaxMinFairShares) {
  constexpr std::uint32_t kK = 1024;  // a rate of n KB/s is n * kK bytes per second
  struct Case {
    const char* what;
    std::int32_t max;
    std::vector<LimitShare> before;  // rate, account limit, current limit, running
    // The limitKBps expected for each share after the call, in the order of before, stopped
    // transfers included.
    std::vector<std::int32_t> after;
  };
  const Case cases[] = {
      {"equal demands: whoever started first loses its lead",
       2000,
       {{1011 * kK, 0, 1011, true},
        {320 * kK, 0, 320, true},
        {151 * kK, 0, 151, true},
        {514 * kK, 0, 514, true}},
       {500, 500, 500, 500}},
      {"an account capped lower gives the rest to the others",
       2000,
       {{500 * kK, 200, 500, true},
        {500 * kK, 0, 500, true},
        {500 * kK, 0, 500, true},
        {500 * kK, 0, 500, true}},
       {200, 600, 600, 600}},
      {"a slow client keeps a quarter above its rate, the others share the rest",
       2000,
       {{100 * kK, 0, 500, true},
        {500 * kK, 0, 500, true},
        {500 * kK, 0, 500, true},
        {500 * kK, 0, 500, true}},
       {125, 625, 625, 625}},
      {"a held-back client that uses what it was given asks for its share again",
       2000,
       {{124 * kK, 0, 125, true},
        {625 * kK, 0, 625, true},
        {625 * kK, 0, 625, true},
        {625 * kK, 0, 625, true}},
       {500, 500, 500, 500}},
      {"a transfer joins before its first measurement",
       2000,
       {{666 * kK, 0, 666, true},
        {667 * kK, 0, 667, true},
        {667 * kK, 0, 667, true},
        {0, 0, 500, true}},
       {500, 500, 500, 500}},
      {"a transfer left: the others share its part, its own limit stays",
       2000,
       {{500 * kK, 0, 500, true},
        {500 * kK, 0, 500, false},
        {500 * kK, 0, 500, true},
        {500 * kK, 0, 500, true}},
       {666, 500, 667, 667}},
      {"the limit was lowered",
       1000,
       {{500 * kK, 0, 500, true}, {500 * kK, 0, 500, true}},
       {500, 500}},
      {"the limit was lowered below the rates",
       600,
       {{1000 * kK, 0, 1000, true}, {1000 * kK, 0, 1000, true}, {0, 7, 7, false}},
       {300, 300, 7}},
      {"one running transfer takes the whole limit", 2000, {{50 * kK, 0, 40, true}}, {2000}},
      {"never below 1 KB/s", 2, {{0, 0, 0, true}, {0, 0, 0, true}, {0, 0, 0, true}}, {1, 1, 1}},
      {"nobody running: nothing changes", 10, {{0, 0, 0, false}, {9 * kK, 5, 5, false}}, {0, 5}},
  };
  // A stopped transfer keeps its limit and takes nothing: three running transfers share 2000 as
  // 666, 667, 667, and at 600 two get 300 each while the stopped one keeps 7. A lone runner gets
  // the whole limit whatever its rate. No share goes below 1 KB/s, and with nobody running nothing
  // changes.
  for (const Case& c : cases) {
    // shareServerLimit rewrites the shares in place, so each case works on a copy.
    std::vector<LimitShare> shares = c.before;
    shareServerLimit(c.max, shares);
    std::vector<std::int32_t> limits;
    std::int64_t sum = 0;
    for (const LimitShare& share : shares) {
      limits.push_back(share.limitKBps);
      // Stopped transfers keep a limit but do not count against the server limit.
      sum += share.running ? share.limitKBps : 0;
    }
    EXPECT_EQ(limits, c.after) << c.what;
    // When max is below the number of shares, the 1 KB/s floor can exceed it: at 2 KB/s three
    // transfers get 1 each, 3 in all. So the bound is checked only otherwise.
    if (c.max >= static_cast<std::int32_t>(shares.size())) {
      EXPECT_LE(sum, c.max) << c.what;
    }
  }
}

// smoothedRate returns the mean of its two arguments in 32 bits: (1000 + 0) / 2 = 500.
TEST(ServerLimitTest, SmoothedRateIsTheMeanOfOldAndNew) {
  EXPECT_EQ(smoothedRate(1000, 0), 500u);
  EXPECT_EQ(smoothedRate(1000, 1000), 1000u);
  // The mean here, 2^39, does not fit in 32 bits, so the result stops at the largest 32-bit value,
  // where a wrap would have given 0.
  EXPECT_EQ(smoothedRate(1ull << 40, 0), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vemo
