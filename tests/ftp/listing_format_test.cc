// Listings: the long line byte for byte, its date form by age, hidden entries, the root
// of account folders, and entries chosen by name.
#include "ftp/listing_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "platform/file_system.h"
#include "platform/file_util.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Runs a test in UTC so that local times are known.
class ListingTest : public ::testing::Test {
 protected:
  ListingTest() : tz_("TZ", "UTC") { ::tzset(); }
  ~ListingTest() override { ::tzset(); }

  static std::time_t march5th2024(int hour, int minute) { return utc(2024, 3, 5, hour, minute); }
  static std::time_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
  }

  static void touch(const std::string& path, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // The lines of a listing, sorted (the file system's order is not fixed).
  static std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
      const std::string::size_type end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
      if (end == std::string::npos) {
        break;
      }
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  test::ScopedEnv tz_;
};

TEST_F(ListingTest, LongLinesMatchByteForByte) {
  struct Case {
    ListingEntry entry;
    const char* line;
  } cases[] = {
      {{"report.txt", false, 1234, march5th2024(14, 7)},
       "-rw-r--r-- 1 anna anna          1234 Mar 05 14:07 report.txt\r\n"},
      {{"pub", true, 4096, march5th2024(14, 7)},
       "drwxr-xr-x 1 anna anna             0 Mar 05 14:07 pub\r\n"},
      // What is neither a file nor a folder shows its kind as ls -l does.
      {{"pipe", false, 0, march5th2024(14, 7), 'p'},
       "prw-r--r-- 1 anna anna             0 Mar 05 14:07 pipe\r\n"},
      {{"socket", false, 0, march5th2024(14, 7), 's'},
       "srw-r--r-- 1 anna anna             0 Mar 05 14:07 socket\r\n"},
      {{"tty", false, 0, march5th2024(14, 7), 'c'},
       "crw-r--r-- 1 anna anna             0 Mar 05 14:07 tty\r\n"},
      {{"disk", false, 0, march5th2024(14, 7), 'b'},
       "brw-r--r-- 1 anna anna             0 Mar 05 14:07 disk\r\n"},
      {{"empty", false, 0, march5th2024(0, 0)},
       "-rw-r--r-- 1 anna anna             0 Mar 05 00:00 empty\r\n"},
      // A size wider than its field pushes the rest of the line to the right.
      {{"big.iso", false, 12345678901234ull, march5th2024(23, 59)},
       "-rw-r--r-- 1 anna anna 12345678901234 Mar 05 23:59 big.iso\r\n"},
  };
  const std::time_t now = march5th2024(23, 59);
  for (const Case& c : cases) {
    EXPECT_EQ(longListingLine("anna", c.entry, now), c.line);
  }
  EXPECT_EQ(shortListingLine("report.txt"), "report.txt\r\n");
  // A line break inside a name would split its line in two for the client.
  EXPECT_EQ(longListingLine("anna", {"a\nb\r.txt", false, 1, march5th2024(14, 7)}, now),
            "-rw-r--r-- 1 anna anna             1 Mar 05 14:07 a\\nb\\r.txt\r\n");
  EXPECT_EQ(shortListingLine("a\nb"), "a\\nb\r\n");
}

// A file shows its time of day only when listing parsers will guess its year right:
// written within the last 180 days and at most an hour ahead of now. Otherwise the
// year takes the place of the time, and the line keeps its length.
TEST_F(ListingTest, FileDateShowsTheYearWhenOlderThanHalfAYearOrInTheFuture) {
  const std::time_t now = utc(2024, 3, 5, 12, 0);
  constexpr std::time_t kDay = 24 * 60 * 60;
  struct Case {
    const char* what;
    std::time_t modified;
    bool isDirectory;
    const char* date;
  } cases[] = {
      {"a minute ago", now - 60, false, "Mar 05 11:59"},
      {"now", now, false, "Mar 05 12:00"},
      {"last year, within 180 days", utc(2023, 11, 20, 8, 30), false, "Nov 20 08:30"},
      {"exactly 180 days ago", now - 180 * kDay, false, "Sep 07 12:00"},
      {"a second more than 180 days ago", now - 180 * kDay - 1, false, "Sep 07  2023"},
      {"years ago", utc(2020, 1, 15, 9, 45), false, "Jan 15  2020"},
      {"the epoch", 0, false, "Jan 01  1970"},
      {"an hour ahead", now + 3600, false, "Mar 05 13:00"},
      {"a second more than an hour ahead", now + 3601, false, "Mar 05  2024"},
      {"years ahead", utc(2030, 6, 1, 10, 0), false, "Jun 01  2030"},
      {"a recent folder", now - 60, true, "Mar 05 11:59"},
      {"a folder ahead", now + 3601, true, "Mar 05  2024"},
      {"an old folder", utc(2020, 1, 15, 9, 45), true, "Jan 15  2020"},
  };
  for (const Case& c : cases) {
    const std::string line = longListingLine("anna", {"x", c.isDirectory, 7, c.modified}, now);
    const std::string type = c.isDirectory ? "drwxr-xr-x" : "-rw-r--r--";
    const std::string size = c.isDirectory ? "            0" : "            7";
    EXPECT_EQ(line, type + " 1 anna anna " + size + " " + c.date + " x\r\n") << c.what;
  }
}

TEST_F(ListingTest, FolderListingHidesDotNamesUnlessAsked) {
  test::TempDir dir;
  ASSERT_TRUE(writeWholeFile(dir.file("a.txt"), "12345"));
  ASSERT_TRUE(writeWholeFile(dir.file(".secret"), "x"));
  ASSERT_TRUE(createFolder(dir.file("sub")));
  touch(dir.file("a.txt"), march5th2024(14, 7));
  touch(dir.file(".secret"), march5th2024(14, 7));
  touch(dir.file("sub"), march5th2024(9, 0));

  EXPECT_EQ(sortedLines(listDirectory("bob", dir.path(), true, false)),
            (std::vector<std::string>{
                "-rw-r--r-- 1 bob bob             5 Mar 05  2024 a.txt",
                "drwxr-xr-x 1 bob bob             0 Mar 05  2024 sub",
            }));
  EXPECT_EQ(sortedLines(listDirectory("bob", dir.path(), false, true)),
            (std::vector<std::string>{".secret", "a.txt", "sub"}));
  EXPECT_EQ(listDirectory("bob", dir.file("missing"), true, true), "");

  // The name on disk keeps its LF; only the listing line shows it escaped.
  ASSERT_TRUE(writeWholeFile(dir.file("two\nlines"), ""));
  EXPECT_EQ(sortedLines(listDirectory("bob", dir.path(), false, false)),
            (std::vector<std::string>{"a.txt", "sub", "two\\nlines"}));
  EXPECT_TRUE(isRegularFile(dir.file("two\nlines")));
}

TEST_F(ListingTest, RootListsExistingAccountFoldersByLastComponentInAccountOrder) {
  test::TempDir dir;
  ASSERT_TRUE(createFolder(dir.file("pub")));
  ASSERT_TRUE(createFolder(dir.file(".music")));
  touch(dir.file("pub"), march5th2024(1, 2));
  touch(dir.file(".music"), march5th2024(1, 2));
  const std::vector<AccountDirectory> folders = {{dir.file(".music"), 0},
                                                 {dir.file("gone"), kDefaultDirectoryPermissions},
                                                 {"/", kDefaultDirectoryPermissions},
                                                 {dir.file("pub"), 0}};

  EXPECT_EQ(listRoot("anna", folders, true),
            "drwxr-xr-x 1 anna anna             0 Mar 05  2024 .music\r\n"
            "drwxr-xr-x 1 anna anna             0 Mar 05  2024 pub\r\n");
  EXPECT_EQ(listRoot("anna", folders, false), ".music\r\npub\r\n");
}

TEST_F(ListingTest, OptionsChooseEntriesByNameAndPrefixShortLines) {
  test::TempDir dir;
  ASSERT_TRUE(writeWholeFile(dir.file("a.txt"), "1"));
  ASSERT_TRUE(writeWholeFile(dir.file("b.log"), "22"));
  ASSERT_TRUE(writeWholeFile(dir.file(".c.txt"), "333"));
  touch(dir.file("a.txt"), march5th2024(14, 7));
  const auto endsInTxt = [](const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
  };
  ListingOptions options;
  options.longFormat = false;
  options.showHidden = true;
  options.keep = endsInTxt;
  options.shortPrefix = "sub/";
  EXPECT_EQ(sortedLines(listDirectory("bob", dir.path(), options)),
            (std::vector<std::string>{"sub/.c.txt", "sub/a.txt"}));
  options.showHidden = false;
  options.longFormat = true;  // long lines carry the bare name
  EXPECT_EQ(listDirectory("bob", dir.path(), options),
            "-rw-r--r-- 1 bob bob             1 Mar 05  2024 a.txt\r\n");

  ASSERT_TRUE(createFolder(dir.file("pub")));
  ASSERT_TRUE(createFolder(dir.file("music")));
  const std::vector<AccountDirectory> folders = {{dir.file("pub"), 0}, {dir.file("music"), 0}};
  ListingOptions root;
  root.longFormat = false;
  root.keep = [](const std::string& name) { return name[0] == 'p'; };
  root.shortPrefix = "/";
  EXPECT_EQ(listRoot("anna", folders, root), "/pub\r\n");
}

}  // namespace
}  // namespace vemo
