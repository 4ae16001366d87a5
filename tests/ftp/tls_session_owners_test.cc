// The table of TLS session tokens and the logins they belong to: who may resume what,
// and that the table stays bounded in size and in time whatever clients do.
#include "ftp/tls_session_owners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>

namespace vemo {
namespace {

TEST(TlsSessionOwnersTest, ATokenBelongsToOneAccountFromOneAddress) {
  TlsSessionOwners owners;
  owners.bind({"own-a", "resumed-x"}, "anna", "10.0.0.1");
  owners.bind({"own-b", "resumed-x"}, "carol", "10.0.0.1");  // x stays with anna
  owners.bind({"own-c"}, "carol", "10.0.0.1");
  owners.bind({"own-c"}, "anna", "10.0.0.1");  // a new login on that connection takes it
  struct Case {
    const char* token;
    const char* account;
    const char* address;
    bool owned;
  };
  const Case cases[] = {
      {"own-a", "anna", "10.0.0.1", true},       {"resumed-x", "anna", "10.0.0.1", true},
      {"resumed-x", "carol", "10.0.0.1", false}, {"own-b", "carol", "10.0.0.1", true},
      {"own-c", "anna", "10.0.0.1", true},       {"own-c", "carol", "10.0.0.1", false},
      {"own-a", "carol", "10.0.0.1", false},  // another account
      {"own-a", "anna", "10.0.0.2", false},   // another address
      {"own-a", "Anna", "10.0.0.1", false},   // names compare exactly
      {"unknown", "anna", "10.0.0.1", false},    {"", "anna", "10.0.0.1", false},
      {"own-a", "", "10.0.0.1", false},  // nobody logged in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(owners.owns(c.token, c.account, c.address), c.owned)
        << c.token << " " << c.account << " " << c.address;
  }
}

TEST(TlsSessionOwnersTest, TheTableStaysBoundedInSizeAndTime) {
  std::uint64_t now = 1000;
  TlsSessionOwners owners(3, 500, [&now] { return now; });
  owners.bind({"t1"}, "anna", "a");
  owners.bind({"t2"}, "anna", "a");
  owners.bind({"t3"}, "anna", "a");
  owners.bind({"t1"}, "anna", "a");  // bound again: now the most recent
  owners.bind({"t4"}, "anna", "a");  // the table is full: t2 gives way
  EXPECT_EQ(owners.size(), 3u);
  EXPECT_FALSE(owners.owns("t2", "anna", "a"));
  EXPECT_TRUE(owners.owns("t1", "anna", "a"));
  EXPECT_TRUE(owners.owns("t4", "anna", "a"));

  now += 499;
  EXPECT_TRUE(owners.owns("t3", "anna", "a"));
  owners.bind({"t3"}, "anna", "a");  // renewed
  now += 1;                          // t1 and t4 have lived their time
  EXPECT_FALSE(owners.owns("t1", "anna", "a"));
  EXPECT_FALSE(owners.owns("t4", "anna", "a"));
  EXPECT_TRUE(owners.owns("t3", "anna", "a"));
  EXPECT_EQ(owners.size(), 1u);

  // A flood of logins never grows it past its size.
  for (int i = 0; i < 1000; ++i) {
    owners.bind({"flood" + std::to_string(i), "x" + std::to_string(i)}, "mallory", "m");
  }
  EXPECT_EQ(owners.size(), 3u);
}

// A data connection that resumed the session of a sibling control connection that is
// still logging in waits for that login, and only for that.
TEST(TlsSessionOwnersTest, APendingSiblingIsWaitedForUntilItLogsInOrEnds) {
  TlsSessionOwners owners;
  owners.open("sibling", "10.0.0.1");
  owners.open("closing", "10.0.0.1");
  constexpr int kWaitMs = 20000;  // far longer than the test takes when it passes
  auto bound = std::async(std::launch::async,
                          [&] { return owners.owns("sibling", "anna", "10.0.0.1", kWaitMs); });
  auto closed = std::async(std::launch::async,
                           [&] { return owners.owns("closing", "anna", "10.0.0.1", kWaitMs); });
  // Not waited for: another address, an unknown token, a wait of 0, a caller that stops.
  EXPECT_FALSE(owners.owns("sibling", "anna", "10.0.0.2", kWaitMs));
  EXPECT_FALSE(owners.owns("unknown", "anna", "10.0.0.1", kWaitMs));
  EXPECT_FALSE(owners.owns("sibling", "anna", "10.0.0.1"));
  EXPECT_FALSE(owners.owns("sibling", "anna", "10.0.0.1", kWaitMs, [] { return false; }));
  owners.bind({"sibling"}, "anna", "10.0.0.1");
  owners.close("closing");
  EXPECT_TRUE(bound.get());
  EXPECT_FALSE(closed.get());
  EXPECT_TRUE(owners.owns("sibling", "anna", "10.0.0.1"));
  EXPECT_EQ(owners.size(), 1u);  // pending tokens are not in the table
}

}  // namespace
}  // namespace vemo
