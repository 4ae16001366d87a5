// The texts the pages write: durations, speeds, byte totals, cut texts, number boxes.
#include <gtest/gtest.h>

#include "logs/statistics.h"
#include "plugin/status_text.h"
#include "window/page_text.h"

namespace vemo {
namespace {

// Table tests for the text helpers the pages use: durationText, speedText with sizeText,
// utf8Prefix, numberFromText, and the CRLF and LF converters. Each case streams its input, so a
// failing row is named.
TEST(PageTextTest, DurationsLeaveOutEmptyUnitsButTheSeconds) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Units with a zero count are dropped except the seconds, so 3600 shows hours and 0s. 90061 =
  // 86400 + 3600 + 60 + 1 gives one of every unit, and a negative count shows 0s.
  const Case cases[] = {
      {0, "0s"},
      {59, "59s"},
      {60, "1分钟0s"},
      {3600, "1时0s"},
      {3725, "1时2分钟5s"},
      {86399, "23时59分钟59s"},
      {86400, "1 天 0s"},
      {90061, "1 天 1时1分钟1s"},
      {86400 + 59, "1 天 59s"},
      {10 * 86400 + 3600 * 3, "10 天 3时0s"},
      {-5, "0s"},  // a clock set back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
  }
}

TEST(PageTextTest, SpeedsAndTotalsSwitchUnitsAtTheirBounds) {
  struct Case {
    std::uint64_t bytes;
    const char* speed;  // per second, as the status page shows it
    const char* total;  // as the users page shows a byte total
  };
  // Units step at 1024, and the smallest unit shown is KB, so 0 shows as 0.00 KB. 1048575 is one
  // byte below 1 MiB and stays in KB: 1048575 / 1024 = 1023.999, printed with two decimals as
  // 1024.00. 1048576 switches to 1.00 MB.
  const Case cases[] = {
      {0, "0.00 KB/s", "0.00 KB"},
      {1536, "1.50 KB/s", "1.50 KB"},
      {1048575, "1024.00 KB/s", "1024.00 KB"},
      {1048576, "1.00 MB/s", "1.00 MB"},
      {2097152, "2.00 MB/s", "2.00 MB"},
      {1073741823, "1024.00 MB/s", "1024.00 MB"},
      {1073741824, "1.00 GB/s", "1.00 GB"},
      {1610612736, "1.50 GB/s", "1.50 GB"},
  };
  for (const Case& c : cases) {
    // speedText takes a 32-bit count, so every row stays below 4 GiB; 1610612736 is 1.5 GiB.
    EXPECT_EQ(speedText(static_cast<std::uint32_t>(c.bytes)), c.speed) << c.bytes;
    EXPECT_EQ(sizeText(c.bytes), c.total) << c.bytes;
  }
}

TEST(PageTextTest, CutsNeverSplitACharacter) {
  const std::string han = "汉";  // three bytes
  struct Case {
    std::string text;
    std::size_t maxBytes;
    std::string expected;
  };
  // A cut stops before any character that would not fit whole: "ab" plus a three-byte character
  // needs 5 bytes, so a limit of 4 drops the character. A two-byte character with a limit of 1
  // leaves nothing.
  const Case cases[] = {
      {std::string(300, 'x'), 255, std::string(255, 'x')},
      {"ab" + han, 4, "ab"},
      {"ab" + han, 5, "ab" + han},
      {"ab" + han + "c", 5, "ab" + han},
      // A text that a byte-wise cut already left ending inside a character.
      {"ab" + han.substr(0, 2), 255, "ab"},
      {"é", 1, ""},
      {"short", 255, "short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8Prefix(c.text, c.maxBytes), c.expected) << c.text.size() << "/" << c.maxBytes;
  }
  std::string many;
  for (int i = 0; i < 100; ++i) {
    many += han;
  }
  EXPECT_EQ(utf8Prefix("a" + many, 255).size(), 253u);  // 1 + 84 whole characters
}

TEST(PageTextTest, NumberBoxesReadEmptyAsZeroAndStayInRange) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Empty reads as 0 and leading zeros are ignored. Anything past 2147483647, however long, is
  // clamped to that maximum instead of overflowing.
  const Case cases[] = {
      {"", 0},
      {"0", 0},
      {"21", 21},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"9999999999999999999999999999999", 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberFromText(QString::fromLatin1(c.text)), c.value) << c.text;
  }
}

TEST(PageTextTest, LineEndsGoBetweenCrLfAndLf) {
  EXPECT_EQ(withCrLf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(withoutCr("a\r\nb\r\n"), "a\nb\n");
  // Converting CRLF to LF and back restores the text, and a text with no final line end gains
  // none.
  EXPECT_EQ(withCrLf(withoutCr("Welcome\r\nBe nice")), "Welcome\r\nBe nice");
}

}  // namespace
}  // namespace vemo
