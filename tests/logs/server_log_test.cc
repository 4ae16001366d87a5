// Text log: the timestamps in several zones and locales, access lines, and appends
// under the settings "..." and "LogPath".
#include "logs/server_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "config/settings_names.h"
#include "config/settings_store.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"
#include "zone.h"

namespace vemo {
namespace {

// Both instants share the same clock time four months apart, so one falls in northern winter and
// the other in summer time.
constexpr std::time_t kMarch5 = 1709618829;  // 2024-03-05 06:07:09 UTC, a Tuesday
constexpr std::time_t kJuly5 = 1720159629;   // 2024-07-05 06:07:09 UTC, a Friday

// One case: a TZ value, an instant, and the expected event-style and access-log-style texts for
// that instant in that zone.
struct ZoneCase {
  const char* zone;
  std::time_t when;
  const char* event;
  const char* log;
};

TEST(TimestampTest, EnglishNamesAndStandardOffsetInWholeHours) {
  // The log's zone field keeps only whole hours of the standard offset, cut toward zero.
  // Asia/Kolkata at +5:30 shows +0500, and "<-0330>3:30" at -3:30 shows -0300. The POSIX sign is
  // reversed, so "UTC-8" is 8 hours east and shows +0800.
  const ZoneCase cases[] = {
      {"UTC-8", kMarch5, "Tue, 05 Mar 2024 14:07:09", "[05/Mar/2024:14:07:09 +0800]"},
      {"UTC0", kMarch5, "Tue, 05 Mar 2024 06:07:09", "[05/Mar/2024:06:07:09 +0000]"},
      {"UTC5", kMarch5, "Tue, 05 Mar 2024 01:07:09", "[05/Mar/2024:01:07:09 -0500]"},
      {"Asia/Kolkata", kMarch5, "Tue, 05 Mar 2024 11:37:09", "[05/Mar/2024:11:37:09 +0500]"},
      {"Pacific/Honolulu", kMarch5, "Mon, 04 Mar 2024 20:07:09", "[04/Mar/2024:20:07:09 -1000]"},
      {"<-0330>3:30", kMarch5, "Tue, 05 Mar 2024 02:37:09", "[05/Mar/2024:02:37:09 -0300]"},
      {"UTC-14", kMarch5, "Tue, 05 Mar 2024 20:07:09", "[05/Mar/2024:20:07:09 +1400]"},
      // Summer time moves the clock but not the zone field.
      {"EST5EDT,M3.2.0,M11.1.0", kJuly5, "Fri, 05 Jul 2024 02:07:09",
       "[05/Jul/2024:02:07:09 -0500]"},
      {"UTC0", 946684799, "Fri, 31 Dec 1999 23:59:59", "[31/Dec/1999:23:59:59 +0000]"},
  };
  // Whatever locale the process runs in (the GUI toolkit sets one), the names stay English.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null for a locale the system lacks, and that locale is skipped, so only the
  // installed ones are checked.
  for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "zh_CN.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      continue;
    }
    for (const ZoneCase& c : cases) {
      // Puts the locale and zone into any failure message, since the same cases repeat once per
      // locale.
      SCOPED_TRACE(std::string(locale) + " " + c.zone);
      test::ScopedZone zone(c.zone);
      EXPECT_EQ(eventTimestamp(c.when), c.event);
      EXPECT_EQ(logTimestamp(c.when), c.log);
    }
  }
  // Restores the process locale, so later tests do not run under the last locale tried.
  std::setlocale(LC_ALL, saved.c_str());
}

// From the expectations: a false logged-in flag prints "-" for the user, a zero byte count prints
// "-", the request text is quoted, and each line ends in CR LF.
TEST(TimestampTest, AccessLines) {
  test::ScopedZone zone("UTC-8");
  EXPECT_EQ(
      accessLine("192.168.0.7", true, "anna", "File report.txt sent", 226, 1234, kMarch5),
      "192.168.0.7 - anna [05/Mar/2024:14:07:09 +0800] \"File report.txt sent\" 226 1234\r\n");
  // Eight seconds earlier moves only the seconds field, from 09 to 01.
  EXPECT_EQ(accessLine("192.168.0.7", false, "anna", "PWD", 530, 0, kMarch5 - 8),
            "192.168.0.7 - - [05/Mar/2024:14:07:01 +0800] \"PWD\" 530 -\r\n");
  // 5000000000 does not fit in 32 bits and must still be printed whole.
  EXPECT_EQ(
      accessLine("10.0.0.1", true, "bob", "Transfer completed", 226, 5000000000ULL, kMarch5),
      "10.0.0.1 - bob [05/Mar/2024:14:07:09 +0800] \"Transfer completed\" 226 5000000000\r\n");
  // A name or a command with line breaks in it cannot start a line of its own.
  EXPECT_EQ(accessLine("10.0.0.1", true, "ro\rot", "File a\nb sent", 226, 1, kMarch5),
            "10.0.0.1 - ro\\rot [05/Mar/2024:14:07:09 +0800] \"File a\\nb sent\" 226 1\r\n");
  // The NUL at the start of the 7-byte command is written as \x00, as escapedText does, and the
  // empty user with a false flag prints "-".
  EXPECT_EQ(accessLine("10.0.0.1", false, "", std::string("\0DELE x", 7), 250, 0, kMarch5),
            "10.0.0.1 - - [05/Mar/2024:14:07:09 +0800] \"\\x00DELE x\" 250 -\r\n");
}

// log_ is built from settings_, which is declared before it and so is constructed first.
class ServerLogTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  SettingsStore settings_;
  ServerLog log_{settings_};
};

TEST_F(ServerLogTest, AppendsOnlyWhileEnabledAndReadsSettingsAtEachCall) {
  const std::string path = dir_.file("VemoFTP.log");
  SettingsStore& store = settings_;
  store.SetBool(kSettingTextLogEnabled, true, true);
  store.SetString(kSettingLogPath, path, true);

  // The CR LF and the lone LF passed to append reach the file unchanged.
  log_.append("USER anna\r\n\n");
  store.SetBool(kSettingTextLogEnabled, false, true);
  log_.append("dropped while off\r\n");
  store.SetBool(kSettingTextLogEnabled, true, true);
  // The 12 bytes include the NUL and "hidden". Only the NUL is rewritten as text, while CR and LF
  // stay as they are.
  log_.append(std::string("PWD\r\n\0hidden", 12));
  store.SetString(kSettingLogPath, "", true);
  log_.append("dropped without a path\r\n");
  // A path that names a folder must add nothing and raise no failure, as the final file content
  // shows.
  store.SetString(kSettingLogPath, dir_.path(), true);  // a folder: skipped quietly
  log_.append("dropped, not a file\r\n");

  // A NUL that reached the log would hide everything after it: it is shown instead.
  EXPECT_EQ(readFileFrom(path, 0), "USER anna\r\n\nPWD\r\n\\x00hidden");
}

TEST_F(ServerLogTest, ARotatedLogIsFollowedByANewFileWithinASecond) {
  const std::string path = dir_.file("VemoFTP.log");
  settings_.SetBool(kSettingTextLogEnabled, true, true);
  settings_.SetString(kSettingLogPath, path, true);
  log_.append("before\r\n");
  // After the rename, the first line stays in ".1" and the path no longer exists.
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);  // as logrotate does
  // The pause is longer than the one second this test allows the log to start a new file at the
  // path.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  log_.append("after\r\n");
  EXPECT_EQ(readFileFrom(path + ".1", 0), "before\r\n");
  EXPECT_EQ(readFileFrom(path, 0), "after\r\n");
}

TEST_F(ServerLogTest, ConcurrentAppendsNeverInterleave) {
  const std::string path = dir_.file("VemoFTP.log");
  settings_.SetBool(kSettingTextLogEnabled, true, true);
  settings_.SetString(kSettingLogPath, path, true);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        // Each line is "t:i:", then 3000 copies of the thread's own letter, then CR LF. The letter
        // marks the thread a second time, so a piece of another thread's line shows up as a wrong
        // byte.
        log_.append(std::to_string(t) + ":" + std::to_string(i) + ":" +
                    std::string(3000, static_cast<char>('a' + t)) + "\r\n");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Every line whole, and each thread's lines in the order it wrote them (a session's
  // lines are written by its own thread).
  std::istringstream lines(readFileFrom(path, 0));
  std::set<std::string> seen;
  std::vector<int> lastOf(kThreads, -1);
  for (std::string line; std::getline(lines, line);) {
    // getline drops the LF but keeps the CR. A whole line is the prefix up to the second colon,
    // that colon, 3000 letters and the CR. For "3:17:", find(':', 2) is 3, so the size must be 3 +
    // 1 + 3000 + 1 = 3005. The second colon can be searched from index 2 because kThreads is 8, so
    // t is a single digit.
    ASSERT_EQ(line.size(), line.find(':', 2) + 1 + 3000 + 1) << line.substr(0, 20);
    const int thread = line[0] - '0';
    const char fill = static_cast<char>('a' + thread);
    // The first byte after the second colon that is not the thread's letter must be the trailing
    // CR at size - 1.
    EXPECT_EQ(line.find_first_not_of(fill, line.find(':', 2) + 1), line.size() - 1);
    const int index = std::stoi(line.substr(2, line.find(':', 2) - 2));
    // Each thread's indexes must rise by exactly one, which catches a line that is lost or out of
    // order.
    EXPECT_EQ(index, lastOf[thread] + 1) << line.substr(0, 20);
    lastOf[thread] = index;
    seen.insert(line.substr(0, line.find(':', 2)));
  }
  // The set of "t:i" prefixes removes duplicates, so a count of 1600 means every line arrived
  // exactly once.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vemo
