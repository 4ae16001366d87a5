// The status-event list: bounded, numbered, readable without misses or repeats.
#include "ftp/session_registry.h"

#include <gtest/gtest.h>

#include "core/server_core.h"

namespace vemo {
namespace {

TEST(StatusEventsTest, KeepsTheNewestAndNumbersThemForReaders) {
  ServerCore core;
  SessionRegistry& registry = core.registry();
  const std::size_t total = SessionRegistry::kMaxStatusEvents + 5;
  for (std::size_t i = 1; i <= total; ++i) {
    registry.postStatusEvent(StatusEventKind::kCommand, "event " + std::to_string(i));
  }
  const auto all = registry.statusEventsAfter(0);
  ASSERT_EQ(all.size(), SessionRegistry::kMaxStatusEvents);
  EXPECT_EQ(all.front().sequence, 6u);
  EXPECT_EQ(all.front().text, "event 6");
  EXPECT_EQ(all.back().sequence, total);

  // A reader that has seen up to some event gets exactly the ones after it.
  const auto tail = registry.statusEventsAfter(total - 2);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0].sequence, total - 1);
  EXPECT_TRUE(registry.statusEventsAfter(total).empty());

  // Clearing drops what is kept; the numbering goes on.
  registry.clearStatusEvents();
  EXPECT_TRUE(registry.statusEventsAfter(0).empty());
  registry.postStatusEvent(StatusEventKind::kServer, std::string(300, 'x'));
  const auto next = registry.statusEventsAfter(total);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].sequence, total + 1);
  EXPECT_EQ(next[0].kind, StatusEventKind::kServer);
  EXPECT_EQ(next[0].text, std::string(SessionRegistry::kMaxEventTextBytes, 'x'));
}

TEST(SessionRegistryTest, UnknownIdsFindNothing) {
  ServerCore core;
  SessionRegistry& registry = core.registry();
  EXPECT_EQ(registry.peerAddressOf(0), "");
  EXPECT_EQ(registry.sessionById(0), nullptr);
  EXPECT_EQ(registry.sessionById(SessionRegistry::kRemovedSessionId), nullptr);
  registry.disconnectSession(3);
  registry.markForRemoval(3);
  EXPECT_EQ(registry.liveSessionCount(), 0u);
}

}  // namespace
}  // namespace vemo
