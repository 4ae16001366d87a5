// The webhook's queue on disk keeps its events, in order, across a reopening (a restart),
// never hands out a number twice, and clears what a crash left half written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hooks/webhook_queue.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

TEST(WebhookQueueTest, EventsSurviveAReopeningInOrder) {
  test::TempDir dir;
  const std::string folder = dir.file("VemoFTP.webhooks");
  {
    WebhookQueue queue;
    EXPECT_TRUE(queue.open(folder).empty());
    EXPECT_EQ(queue.add(R"({"n":1})"), 1u);
    EXPECT_EQ(queue.add(R"({"n":2})"), 2u);
    EXPECT_EQ(queue.add(R"({"n":3})"), 3u);
    queue.remove(1);
  }
  // A save a crash cut short leaves only its temporary file.
  std::ofstream(folder + "/00000000000000000004.json.tmp-123") << "{\"n\":";
  WebhookQueue reopened;
  EXPECT_EQ(reopened.open(folder), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(reopened.read(2), R"({"n":2})");
  EXPECT_EQ(reopened.read(3), R"({"n":3})");
  EXPECT_FALSE(reopened.read(1));
  EXPECT_EQ(reopened.add(R"({"n":4})"), 4u);  // after the last, never a number again
  EXPECT_FALSE(std::filesystem::exists(folder + "/00000000000000000004.json.tmp-123"));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace vemo
