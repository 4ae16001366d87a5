// TransferWatch: the speed over the last seconds and the floor's verdict, from samples of
// what a peer moved, fed with chosen times.
#include "ftp/transfer_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace vemo {
namespace {

// One sample fed to the watch: the running total of bytes the peer has moved by atMs, and the
// reading and verdict that sample must give.
struct Step {
  std::uint64_t atMs;
  std::uint64_t bytes;
  std::uint32_t rate;  // expected reading
  bool tooSlow;
};

TEST(TransferWatchTest, SpeedIsTheLastSecondsAndTheFloorNeedsAWholeWindow) {
  struct Case {
    const char* what;
    // The floor in bytes per second and the time that must pass before any verdict. The cases with
    // 0 for both expect no "too slow" verdict at any step.
    std::int64_t floorRate;
    std::uint64_t windowMs;
    std::vector<Step> steps;
  } cases[] = {
      {"a steady peer: its rate, never too slow",
       1000,
       2000,
       {{0, 0, 0, false},
        {1000, 5000, 5000, false},
        {2000, 10000, 5000, false},
        {3000, 15000, 5000, false},
        {4000, 20000, 5000, false}}},
      {"a burst, then nothing: the burst over the time since, until the longer span is over",
       0,
       0,
       {{0, 0, 0, false},
        {1000, 9000, 9000, false},
        {2000, 9000, 4500, false},
        {3000, 9000, 3000, false},
        {4000, 9000, 2250, false},
        {5000, 9000, 1800, false},
        {60000, 9000, 150, false},
        {121000, 9000, 0, false}}},
      {"bursts many seconds apart, as from a client that limits its own rate: their mean",
       0,
       0,
       {{0, 0, 0, false},
        {1000, 40000, 40000, false},
        {10000, 40000, 4000, false},
        {20000, 40000, 2000, false},
        {21000, 80000, 3809, false},
        {30000, 80000, 2666, false}}},
      {"below the floor: judged only once a whole window has passed",
       100,
       3000,
       {{0, 0, 0, false}, {1000, 20, 20, false}, {2000, 40, 20, false}, {3000, 60, 20, true}}},
      {"exactly at the floor is enough",
       100,
       2000,
       {{0, 0, 0, false},
        {1000, 100, 100, false},
        {2000, 200, 100, false},
        {3000, 300, 100, false}}},
      {"a byte now and then does not keep a transfer",
       256,
       2000,
       {{0, 0, 0, false}, {1000, 1, 1, false}, {2000, 2, 1, true}}},
      {"a window edge that steps back counts as no movement",
       0,
       0,
       {{0, 0, 0, false}, {1000, 4000, 4000, false}, {2000, 3990, 2000, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh watch, so no case's samples leak into another's reading.
    TransferWatch watch;
    watch.begin(c.floorRate, c.windowMs);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.atMs);
      // Every step is 1000 ms after the last, so a sample must be due each time.
      ASSERT_TRUE(watch.due(step.atMs));
      const TransferWatch::Reading reading = watch.sample(step.atMs, step.bytes);
      EXPECT_EQ(reading.rate, step.rate);
      EXPECT_EQ(reading.tooSlow, step.tooSlow);
      // Half a second after a sample, the watch must not ask for another.
      EXPECT_FALSE(watch.due(step.atMs + 500));
    }
  }
}

}  // namespace
}  // namespace vemo
