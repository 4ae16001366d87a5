// The cluster's roll on a real PostgreSQL: two stores on one database stand for two
// nodes. Limits hold across both, two nodes admitting at once cannot both pass, a node
// that stops renewing stops counting after its lease, requests reach the owning node,
// and the web administrators live in the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "postgres/postgres_fixture.h"

namespace vemo::test {
namespace {

// Polls every 50 ms. A condition true on the first call returns without sleeping. Once the
// deadline has passed, the next false result returns false without a final check, so the wait can
// run about 50 ms past timeoutMs.
bool eventually(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ClusterRollTest : public PostgresFixture {
 protected:
  // Each node is its own store on the shared database, with an empty log sink and a memory bound
  // of 100000. The executor receives requests other nodes aim at this node's sessions.
  std::unique_ptr<PostgresStore> node(const TempDir& folder, std::int32_t leaseSeconds = 15,
                                      std::int32_t renewSeconds = 5,
                                      ClusterExecutor executor = {}) {
    PostgresStore::Options options{conninfo_, folder.path(), {},
                                   100000,    leaseSeconds,  renewSeconds};
    auto store = std::make_unique<PostgresStore>(options);
    // Using the folder path in the label gives every node a distinct name.
    store->joinCluster("test " + folder.path(), std::move(executor));
    return store;
  }

  TempDir folderA_;
  TempDir folderB_;
};

TEST_F(ClusterRollTest, AnAccountsLimitsHoldAcrossNodes) {
  auto a = node(folderA_);
  auto b = node(folderB_);
  // Sessions must be entered before a login is claimed on them. Session ids are per node, so A and
  // B each hold a session 1.
  ASSERT_EQ(a->enterSession(1, "10.0.0.1", 0), ClusterAnswer::kAdmitted);
  ASSERT_EQ(b->enterSession(1, "10.0.0.2", 0), ClusterAnswer::kAdmitted);
  ASSERT_EQ(b->enterSession(2, "10.0.0.1", 0), ClusterAnswer::kAdmitted);
  ASSERT_EQ(a->claimLogin(1, "anna", "10.0.0.1", 2, 1), ClusterAnswer::kAdmitted);
  struct Case {
    std::uint32_t session;
    std::string client;
    std::int32_t maxLogins;
    std::int32_t maxLoginsPerIp;
    ClusterAnswer expected;
  };
  // anna holds one login from 10.0.0.1 on node A; node B asks for a second.
  const Case cases[] = {
      {1, "10.0.0.2", 1, 0, ClusterAnswer::kAccountLimit},
      {2, "10.0.0.1", 0, 1, ClusterAnswer::kIpLimit},
      {2, "10.0.0.1", 2, 1, ClusterAnswer::kIpLimit},
      {1, "10.0.0.2", 2, 1, ClusterAnswer::kAdmitted},      // the second of two, another address
      {2, "10.0.0.1", 2, 0, ClusterAnswer::kAccountLimit},  // now two are held
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b->claimLogin(c.session, "anna", c.client, c.maxLogins, c.maxLoginsPerIp), c.expected)
        << c.session << " " << c.client << " " << c.maxLogins << "/" << c.maxLoginsPerIp;
  }
  // Given back on A (a logout, then the session's end): B's second session gets in.
  a->releaseLogin(1);
  EXPECT_EQ(b->claimLogin(2, "anna", "10.0.0.1", 2, 1), ClusterAnswer::kAdmitted);
  // Another account is not affected; a session logging in again does not count itself.
  EXPECT_EQ(a->claimLogin(1, "bob", "10.0.0.1", 1, 1), ClusterAnswer::kAdmitted);
  // A repeated claim by the same session does not count its own earlier login, so limit 1 still
  // admits.
  EXPECT_EQ(a->claimLogin(1, "bob", "10.0.0.1", 1, 1), ClusterAnswer::kAdmitted);
  // Leaving the session also drops bob's login row, as the query checks.
  a->leaveSession(1);
  EXPECT_EQ(query("SELECT count(*) FROM vemo_sessions WHERE user_name = 'bob'"), "0");
}

TEST_F(ClusterRollTest, MaxUsersCountsEveryNodesSessions) {
  auto a = node(folderA_);
  auto b = node(folderB_);
  // The limit of 3 counts sessions on both nodes. A's fourth is refused and leaves no row, while a
  // limit of 0 admits regardless. After B2 and A3 leave, A1 and B1 remain, so A4 gets in. That
  // gives three sessions in the picture, two of them on A.
  EXPECT_EQ(a->enterSession(1, "10.0.0.1", 3), ClusterAnswer::kAdmitted);
  EXPECT_EQ(b->enterSession(1, "10.0.0.1", 3), ClusterAnswer::kAdmitted);
  EXPECT_EQ(b->enterSession(2, "10.0.0.1", 3), ClusterAnswer::kAdmitted);
  EXPECT_EQ(a->enterSession(2, "10.0.0.1", 3), ClusterAnswer::kTooManyUsers);
  EXPECT_EQ(a->enterSession(3, "10.0.0.1", 0), ClusterAnswer::kAdmitted);  // 0: no limit
  b->leaveSession(2);
  a->leaveSession(3);
  EXPECT_EQ(a->enterSession(4, "10.0.0.1", 3), ClusterAnswer::kAdmitted);
  // Every node and session, with its node, as either node sees it.
  const std::optional<ClusterPicture> picture = b->clusterPicture();
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->nodes.size(), 2u);
  EXPECT_EQ(picture->sessions.size(), 3u);
  int onA = 0;
  for (const ClusterSession& session : picture->sessions) {
    onA += session.node == a->nodeId();
  }
  EXPECT_EQ(onA, 2);
  EXPECT_EQ(std::count_if(picture->nodes.begin(), picture->nodes.end(),
                          [](const ClusterNode& n) { return n.own; }),
            1);
}

TEST_F(ClusterRollTest, TwoNodesAdmittingAtOnceCannotBothPass) {
  auto a = node(folderA_);
  auto b = node(folderB_);
  // Both threads race claims for anna with maxLogins 1, over 20 sessions each. Exactly one
  // admission and one row shows that no two nodes' check and insert interleave.
  constexpr std::uint32_t kTries = 20;
  for (std::uint32_t id = 0; id < kTries; ++id) {
    ASSERT_EQ(a->enterSession(id, "10.0.0.1", 0), ClusterAnswer::kAdmitted);
    ASSERT_EQ(b->enterSession(id, "10.0.0.2", 0), ClusterAnswer::kAdmitted);
  }
  std::atomic<int> admitted{0};
  const auto claim = [&](PostgresStore& store) {
    for (std::uint32_t id = 0; id < kTries; ++id) {
      if (store.claimLogin(id, "anna", "10.0.0.9", 1, 0) == ClusterAnswer::kAdmitted) {
        ++admitted;
      }
    }
  };
  std::thread onA(claim, std::ref(*a));
  std::thread onB(claim, std::ref(*b));
  onA.join();
  onB.join();
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(query("SELECT count(*) FROM vemo_sessions WHERE user_name = 'anna'"), "1");
}

TEST_F(ClusterRollTest, ANodeThatStopsRenewingStopsCountingAfterItsLease) {
  // Node A renews once an hour: after its 2 s lease it is as good as dead.
  auto a = node(folderA_, 2, 3600);
  auto b = node(folderB_);
  ASSERT_EQ(a->enterSession(1, "10.0.0.1", 0), ClusterAnswer::kAdmitted);
  ASSERT_EQ(a->claimLogin(1, "anna", "10.0.0.1", 1, 0), ClusterAnswer::kAdmitted);
  // A's live session counts against B's one-user limit.
  ASSERT_EQ(b->enterSession(1, "10.0.0.2", 1), ClusterAnswer::kTooManyUsers);
  ASSERT_EQ(b->enterSession(2, "10.0.0.2", 0), ClusterAnswer::kAdmitted);
  ASSERT_EQ(b->claimLogin(2, "anna", "10.0.0.2", 1, 0), ClusterAnswer::kAccountLimit);
  const auto start = std::chrono::steady_clock::now();
  // Polls up to 5 s until A's lease has lapsed and its login stops counting.
  ASSERT_TRUE(eventually(
      [&] { return b->claimLogin(2, "anna", "10.0.0.2", 1, 0) == ClusterAnswer::kAdmitted; },
      5000));
  // Not before the lease ran out (the database's clock counts whole seconds).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  const std::optional<ClusterPicture> picture = b->clusterPicture();
  ASSERT_TRUE(picture);
  // The lapsed node and its session no longer appear in the picture.
  EXPECT_EQ(picture->nodes.size(), 1u);
  ASSERT_EQ(picture->sessions.size(), 1u);
  EXPECT_EQ(picture->sessions[0].node, b->nodeId());
  // A node that leaves takes its rows with it at once.
  const std::string nodeB = b->nodeId();
  // Destroying the store removes its node and session rows at once.
  b.reset();
  EXPECT_EQ(query("SELECT count(*) FROM vemo_sessions WHERE node = '" + nodeB + "'"), "0");
  EXPECT_EQ(query("SELECT count(*) FROM vemo_nodes WHERE node = '" + nodeB + "'"), "0");
}

TEST_F(ClusterRollTest, ARequestIsCarriedOutByTheNodeThatHoldsTheSession) {
  std::vector<std::pair<std::uint32_t, std::string>> carriedOut;
  std::mutex lock;
  auto a = node(folderA_, 15, 5,
                [&](std::uint32_t id, const std::string& action) -> std::optional<std::string> {
                  std::lock_guard guard(lock);
                  carriedOut.emplace_back(id, action);
                  if (id == 5) {
                    return "saved 10.0.0.7";
                  }
                  return std::nullopt;
                });
  auto b = node(folderB_);
  // Requests name a node by the first 8 characters of its id.
  const std::string nodeA = a->nodeId().substr(0, 8);
  const ClusterRequest done = b->requestOnSession(nodeA, 5, "ban");
  EXPECT_EQ(done.outcome, ClusterRequest::Outcome::kDone) << done.detail;
  EXPECT_EQ(done.detail, "saved 10.0.0.7");
  // Session 6 reaches A's executor and is recorded, but nullopt gives kNoSession. The unknown node
  // reaches no executor, so only two calls are recorded.
  EXPECT_EQ(b->requestOnSession(nodeA, 6, "kick").outcome, ClusterRequest::Outcome::kNoSession);
  EXPECT_EQ(b->requestOnSession("nonode", 5, "kick").outcome, ClusterRequest::Outcome::kNoSession);
  std::lock_guard guard(lock);
  ASSERT_EQ(carriedOut.size(), 2u);
  EXPECT_EQ(carriedOut[0], std::make_pair(std::uint32_t{5}, std::string("ban")));
  EXPECT_EQ(carriedOut[1], std::make_pair(std::uint32_t{6}, std::string("kick")));
  // Requests leave no rows behind once they are answered.
  EXPECT_EQ(query("SELECT count(*) FROM vemo_session_requests"), "0");
}

TEST_F(ClusterRollTest, AnUnreachableStoreLeavesTheCountsToTheNodeAndSaysSoOnce) {
  TempDir nowhere;
  // The host is an empty temporary directory, which libpq treats as a socket directory. Nothing
  // listens there, so connecting fails within connect_timeout=1.
  PostgresStore store(
      PostgresStore::Options{"host=" + nowhere.path() + " user=vemo dbname=none connect_timeout=1",
                             folderA_.path(), [this](const std::string& line) {
                               std::lock_guard guard(logLock_);
                               logLines_.push_back(line);
                             }});
  store.joinCluster("test", {});
  // kAlone replaces any verdict: even the second session under a one-user limit is not refused by
  // the cluster, and the node's own counts decide.
  EXPECT_EQ(store.enterSession(1, "10.0.0.1", 1), ClusterAnswer::kAlone);
  EXPECT_EQ(store.claimLogin(1, "anna", "10.0.0.1", 1, 1), ClusterAnswer::kAlone);
  EXPECT_EQ(store.enterSession(2, "10.0.0.1", 1), ClusterAnswer::kAlone);
  EXPECT_FALSE(store.clusterPicture());
  int said = 0;
  // Three refused cluster calls produce a single log line.
  for (const std::string& line : logLines()) {
    said += line.find("this node's sessions alone") != std::string::npos;
  }
  EXPECT_EQ(said, 1);
}

TEST_F(ClusterRollTest, WebAdministratorsAreKeptInTheDatabase) {
  auto a = makeStore(folderA_);
  auto b = makeStore(folderB_);
  std::string detail;
  // With nothing written yet, the read gives an empty string rather than nullopt.
  EXPECT_EQ(a->readWebAdmins(detail), std::optional<std::string>(""));
  using namespace std::string_literals;
  // The s literal keeps the embedded NUL and the 0xff byte in the string, so the round trip must
  // carry arbitrary bytes at full length.
  const std::string document = "{\"administrators\":[]}\n\xff\x00 "s;
  ASSERT_TRUE(a->writeWebAdmins(document).ok);
  EXPECT_EQ(b->readWebAdmins(detail), std::optional<std::string>(document)) << detail;
  // A later write from either store replaces the earlier document for both.
  ASSERT_TRUE(b->writeWebAdmins("second").ok);
  EXPECT_EQ(a->readWebAdmins(detail), std::optional<std::string>("second"));
}

}  // namespace
}  // namespace vemo::test
