// ASCII line ends and pacing with a simulated clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "ftp/transfer_pacer.h"
#include "ftp/transfer_text.h"

namespace vemo {
namespace {

TEST(AsciiLineEndsTest, CrDroppedLfBecomesCrLfAcrossAnyBlockBoundary) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},      // bare LF
      {"a\r\nb\r\n", "a\r\nb\r\n"},  // CR LF kept
      {"a\rb", "ab"},                // a lone CR disappears
      {"\r\r\n\n", "\r\n\r\n"},
      {"no line end", "no line end"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string in = c.in;
    EXPECT_EQ(asciiLineEnds(in), c.out) << in;
    // Split into two blocks at every position, and into one-byte blocks.
    for (std::size_t cut = 0; cut <= in.size(); ++cut) {
      std::string out;
      appendAsciiLineEnds(std::string_view(in).substr(0, cut), out);
      appendAsciiLineEnds(std::string_view(in).substr(cut), out);
      EXPECT_EQ(out, c.out) << in << " cut at " << cut;
    }
    std::string bytewise;
    for (const char ch : in) {
      appendAsciiLineEnds(std::string_view(&ch, 1), bytewise);
    }
    EXPECT_EQ(bytewise, c.out) << in;
  }
}

// Runs a paced loop on a simulated clock for `durationMs`; each block costs
// `blockCostMs` of clock time. Returns the bytes moved; fails on a sleep above 100 ms.
std::uint64_t simulate(TransferPacer& pacer, std::uint64_t& clock, std::uint64_t durationMs,
                       std::uint64_t blockCostMs = 0) {
  const std::uint64_t end = clock + durationMs;
  std::uint64_t bytes = 0;
  while (clock < end) {
    const std::size_t block = pacer.blockSize();
    EXPECT_GE(block, 1u);
    EXPECT_LE(block, TransferPacer::kMaxBlockBytes);
    bytes += block;
    pacer.moved(block);
    clock += blockCostMs;
    for (std::uint64_t wait = pacer.delayMs(clock); wait > 0; wait = pacer.delayMs(clock)) {
      EXPECT_LE(wait, TransferPacer::kMaxSleepMs);
      clock += wait;
    }
  }
  return bytes;
}

TEST(TransferPacerTest, EveryLimitIsHeldWithinThreePerCent) {
  for (const std::int32_t limit : {1, 3, 10, 100, 640, 1000, 5000, 100000}) {
    for (const std::uint64_t cost : {0u, 1u}) {
      if (cost > 0 && limit >= 100000) {
        continue;  // 64 KiB per ms of work cannot reach 100 MB/s' schedule anyway
      }
      std::uint64_t clock = 12345;
      TransferPacer pacer(limit, clock);
      const std::uint64_t start = clock;
      const std::uint64_t bytes = simulate(pacer, clock, 10000, cost);
      const double expected = limit * 1024.0 * static_cast<double>(clock - start) / 1000.0;
      EXPECT_NEAR(static_cast<double>(bytes) / expected, 1.0, 0.03)
          << limit << " KB/s, block cost " << cost << " ms";
    }
  }
}

TEST(TransferPacerTest, NoLimitNeverWaitsAndUsesFullBlocks) {
  TransferPacer pacer(0, 0);
  pacer.moved(1u << 30);
  EXPECT_EQ(pacer.delayMs(0), 0u);
  EXPECT_EQ(pacer.blockSize(), TransferPacer::kMaxBlockBytes);
  EXPECT_EQ(TransferPacer(10, 0).blockSize(), 1024u);
  EXPECT_EQ(TransferPacer(1, 0).blockSize(), 102u);
}

TEST(TransferPacerTest, NewLimitStartsNewScheduleAndStallsEarnOnlyBoundedCatchUp) {
  std::uint64_t clock = 0;
  TransferPacer pacer(1000, clock);
  simulate(pacer, clock, 3000);

  // Lowered limit: the bytes already moved do not count against the new one.
  pacer.setLimit(10, clock);
  const std::uint64_t start = clock;
  const std::uint64_t bytes = simulate(pacer, clock, 5000);
  EXPECT_NEAR(
      static_cast<double>(bytes) / (10 * 1024.0 * static_cast<double>(clock - start) / 1000), 1.0,
      0.03);

  // After a ten-second stall the loop may burst only about one second's worth.
  clock += 10000;
  std::uint64_t burst = 0;
  while (pacer.delayMs(clock) == 0) {
    burst += pacer.blockSize();
    pacer.moved(pacer.blockSize());
  }
  EXPECT_LE(burst, 10 * 1024 * (TransferPacer::kMaxCatchUpMs + 100) / 1000);
}

}  // namespace
}  // namespace vemo
