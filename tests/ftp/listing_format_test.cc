// Listings: the long line byte for byte, hidden entries, the root of account folders.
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

  static std::time_t march5th2024(int hour, int minute) {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = hour;
    t.tm_min = minute;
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
       "drwxr-xr-x 1 anna anna             0 Mar 05  2024 pub\r\n"},
      {{"empty", false, 0, march5th2024(0, 0)},
       "-rw-r--r-- 1 anna anna             0 Mar 05 00:00 empty\r\n"},
      // A size wider than its field pushes the rest of the line to the right.
      {{"big.iso", false, 12345678901234ull, march5th2024(23, 59)},
       "-rw-r--r-- 1 anna anna 12345678901234 Mar 05 23:59 big.iso\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(longListingLine("anna", c.entry), c.line);
  }
  EXPECT_EQ(shortListingLine("report.txt"), "report.txt\r\n");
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
                "-rw-r--r-- 1 bob bob             5 Mar 05 14:07 a.txt",
                "drwxr-xr-x 1 bob bob             0 Mar 05  2024 sub",
            }));
  EXPECT_EQ(sortedLines(listDirectory("bob", dir.path(), false, true)),
            (std::vector<std::string>{".secret", "a.txt", "sub"}));
  EXPECT_EQ(listDirectory("bob", dir.file("missing"), true, true), "");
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

}  // namespace
}  // namespace vemo
