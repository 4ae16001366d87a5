// Listings over real data connections: the long line byte for byte, the root, NLST,
// hidden entries, option words, and paths that name folders, files and patterns.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::FtpClient;
using test::kTransferOk;
using test::writeFile;

// 5 March 2024, 14:07 local time.
std::time_t march5() {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 14;
  when.tm_min = 7;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

void touch(const std::string& path, std::time_t when) {
  const utimbuf times{when, when};
  ::utime(path.c_str(), &times);
}

class ListingTest : public test::TransferFixture {
 protected:
  void SetUp() override {
    // mktime() re-reads the time zone: done before the server's threads run, so it
    // never races with their local-time conversions.
    const std::time_t when = march5();
    TransferFixture::SetUp();
    writeFile(pub("report.txt"), std::string(1234, 'r'));
    writeFile(pub("empty"), "");
    writeFile(pub(".hidden"), "h");
    std::filesystem::create_directories(pub("docs"));
    for (const char* name : {"report.txt", "empty", ".hidden", "docs"}) {
      touch(pub(name), when);
    }
    touch(files_.file("pub"), when);
    when_ = when;
  }

  // anna also owns "closed", which she may read from but not list.
  void replaceAccounts(std::int32_t ratio, std::int32_t downKBps, std::int32_t upKBps) override {
    TransferFixture::replaceAccounts(ratio, downKBps, upKBps);
    std::filesystem::create_directories(files_.file("closed"));
    Account anna = *accounts().findAccount("anna");
    anna.directories.push_back({files_.file("closed"), kFileRead | kDirSubdirs});
    Account guest = *accounts().findAccount("guest");
    accounts().replaceAccounts({anna, guest});
  }

  std::time_t when_ = 0;
};

// The date of a file written within the last six months, as a listing shows it.
std::string timeOfDay(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%b %d %H:%M", &local);
  return text;
}

TEST_F(ListingTest, LongLinesAreByteExact) {
  // Older files carry their year; a recent one its time of day.
  const std::time_t recent = std::time(nullptr) - 3 * 24 * 60 * 60;
  writeFile(pub("recent.txt"), "12");
  touch(pub("recent.txt"), recent);
  FtpClient client = loggedIn();
  const auto listing = download(client, "LIST");
  EXPECT_EQ(listing.final, kTransferOk);
  EXPECT_EQ(test::sortedListingLines(listing.data),
            (std::vector<std::string>{
                "-rw-r--r-- 1 anna anna             0 Mar 05  2024 empty\r\n",
                "-rw-r--r-- 1 anna anna             2 " + timeOfDay(recent) + " recent.txt\r\n",
                "-rw-r--r-- 1 anna anna          1234 Mar 05  2024 report.txt\r\n",
                "drwxr-xr-x 1 anna anna             0 Mar 05  2024 docs\r\n",
            }));
}

TEST_F(ListingTest, OnlyDashLaAmongTheOptionsShowsDotNames) {
  FtpClient client = loggedIn();
  const std::vector<std::string> plain = {"docs\r\n", "empty\r\n", "report.txt\r\n"};
  const std::vector<std::string> all = {".hidden\r\n", "docs\r\n", "empty\r\n", "report.txt\r\n"};
  struct Case {
    const char* command;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"NLST", plain},    {"NLST -la", all},   {"NLST -l", plain},
      {"NLST -a", plain}, {"NLST -al", plain}, {"NLST -la -R", all},
  };
  for (const Case& c : cases) {
    const auto listing = download(client, c.command);
    EXPECT_EQ(test::sortedListingLines(listing.data), c.names) << c.command;
    EXPECT_EQ(listing.final, kTransferOk) << c.command;
  }
  const auto hidden = download(client, "LIST -la");
  EXPECT_NE(hidden.data.find(" .hidden\r\n"), std::string::npos);
  EXPECT_EQ(hidden.data.find(" .\r\n"), std::string::npos);
  EXPECT_EQ(hidden.data.find(" ..\r\n"), std::string::npos);
}

// A path after the options is resolved like CWD's argument and names a folder (listed
// as if it were the current one), the root, a file (its one line) or, in its last
// component, a wildcard pattern. Names-only lines of files and matches keep the path's
// folder part so that each can be fetched as it stands. The current folder stays.
TEST_F(ListingTest, APathNamesWhatIsListed) {
  writeFile(pub("docs/a.txt"), "aaa");
  writeFile(pub("docs/b.log"), "bb");
  writeFile(pub("docs/.dot.txt"), ".");
  writeFile(pub("my folder/inner.txt"), "i");
  writeFile(files_.file("closed/secret.txt"), "s");
  for (const char* name :
       {"docs/a.txt", "docs/b.log", "docs/.dot.txt", "my folder/inner.txt", "my folder"}) {
    touch(pub(name), when_);
  }
  touch(files_.file("pub"), when_);
  touch(files_.file("closed"), when_);
  const std::string file = "-rw-r--r-- 1 anna anna ";
  const std::string folder = "drwxr-xr-x 1 anna anna             0 Mar 05  2024 ";
  const std::string aTxt = file + "            3 Mar 05  2024 a.txt\r\n";
  const std::string bLog = file + "            2 Mar 05  2024 b.log\r\n";
  const std::string dotTxt = file + "            1 Mar 05  2024 .dot.txt\r\n";
  struct Case {
    const char* command;
    std::vector<std::string> lines;
    const char* refusal = nullptr;  // the reply instead of a listing
  };
  const char* noAccess = "550 No access.\r\n";
  const char* notFound = "550 File not found.\r\n";
  const Case cases[] = {
      // Folders, relative and absolute.
      {"NLST docs", {"a.txt\r\n", "b.log\r\n"}},
      {"NLST docs/", {"a.txt\r\n", "b.log\r\n"}},
      {"NLST /pub/docs", {"a.txt\r\n", "b.log\r\n"}},
      {"NLST ../pub/./docs", {"a.txt\r\n", "b.log\r\n"}},
      {"NLST my folder", {"inner.txt\r\n"}},
      {"LIST docs", {aTxt, bLog}},
      // Options before a path.
      {"NLST -la docs", {".dot.txt\r\n", "a.txt\r\n", "b.log\r\n"}},
      {"NLST -l -a docs", {"a.txt\r\n", "b.log\r\n"}},
      {"LIST -la docs", {dotTxt, aTxt, bLog}},
      {"LIST -la my folder", {file + "            1 Mar 05  2024 inner.txt\r\n"}},
      // The root.
      {"NLST /", {"closed\r\n", "pub\r\n"}},
      {"NLST ..", {"closed\r\n", "pub\r\n"}},
      {"LIST /", {folder + "closed\r\n", folder + "pub\r\n"}},
      // Files.
      {"NLST report.txt", {"report.txt\r\n"}},
      {"NLST docs/a.txt", {"docs/a.txt\r\n"}},
      {"NLST /pub/docs/a.txt", {"/pub/docs/a.txt\r\n"}},
      {"NLST .hidden", {".hidden\r\n"}},  // named, so shown
      {"LIST /pub/docs/a.txt", {aTxt}},
      {"LIST -la report.txt", {file + "         1234 Mar 05  2024 report.txt\r\n"}},
      // Patterns; a dot name only for a pattern that starts with a dot, or with -la.
      {"NLST *.txt", {"report.txt\r\n"}},
      {"NLST docs/*.txt", {"docs/a.txt\r\n"}},
      {"NLST docs/*", {"docs/a.txt\r\n", "docs/b.log\r\n"}},
      {"NLST -la docs/*", {"docs/.dot.txt\r\n", "docs/a.txt\r\n", "docs/b.log\r\n"}},
      {"NLST docs/.*", {"docs/.dot.txt\r\n"}},
      {"NLST /pub/docs/?.log", {"/pub/docs/b.log\r\n"}},
      {"LIST docs/*.txt", {aTxt}},
      {"NLST *.none", {}},
      {"NLST /p*", {"/pub\r\n"}},
      {"NLST /*", {"/closed\r\n", "/pub\r\n"}},
      {"LIST /c*", {folder + "closed\r\n"}},
      // Names that name nothing.
      {"NLST missing", {}, notFound},
      {"LIST missing/*.txt", {}, notFound},
      {"LIST report.txt/", {}, notFound},
      {"NLST /nowhere", {}, notFound},
      {"NLST /nowhere/x", {}, notFound},
      // Without the list right nothing is told, not even what is missing.
      {"NLST /closed", {}, noAccess},
      {"LIST /closed/secret.txt", {}, noAccess},
      {"NLST /closed/gone", {}, noAccess},
      {"NLST /closed/*", {}, noAccess},
  };
  FtpClient client = loggedIn();
  for (const Case& c : cases) {
    const auto listing = download(client, c.command);
    if (c.refusal != nullptr) {
      EXPECT_EQ(listing.opening, c.refusal) << c.command;
      continue;
    }
    std::vector<std::string> expected = c.lines;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing.final, kTransferOk) << c.command << ": " << listing.opening;
    EXPECT_EQ(test::sortedListingLines(listing.data), expected) << c.command;
  }
  EXPECT_EQ(client.command("PWD"), "257 \"/pub/\"\r\n");
  EXPECT_EQ(test::sortedListingLines(download(client, "NLST").data),
            (std::vector<std::string>{"docs\r\n", "empty\r\n", "my folder\r\n", "report.txt\r\n"}));
}

TEST_F(ListingTest, RootListsTheAccountFoldersWhateverTheirRights) {
  Account anna = test::makeAccount("anna", "");
  anna.directories = {{files_.file("pub"), kFileRead}, {files_.file("drop"), kFileRead}};
  accounts().replaceAccounts({anna});
  touch(files_.file("drop"), when_);
  FtpClient client = greetedClient();
  client.command("USER anna");
  const auto listing = download(client, "LIST");
  EXPECT_EQ(
      test::sortedListingLines(listing.data),
      (std::vector<std::string>{"drwxr-xr-x 1 anna anna             0 Mar 05  2024 drop\r\n",
                                "drwxr-xr-x 1 anna anna             0 Mar 05  2024 pub\r\n"}));
  EXPECT_EQ(test::sortedListingLines(download(client, "NLST").data),
            (std::vector<std::string>{"drop\r\n", "pub\r\n"}));
  // Inside a folder without the list right there is nothing to see.
  EXPECT_EQ(client.command("CWD pub").substr(0, 4), "250 ");
  client.command("PASV");
  EXPECT_EQ(client.command("LIST"), "550 No access.\r\n");
  // Named from elsewhere, the folder is refused the same way; the root is not.
  EXPECT_EQ(client.command("CWD /"), "250 Ok.\r\n");
  client.command("PASV");
  EXPECT_EQ(client.command("LIST pub"), "550 No access.\r\n");
  EXPECT_EQ(test::sortedListingLines(download(client, "NLST /").data),
            (std::vector<std::string>{"drop\r\n", "pub\r\n"}));
}

}  // namespace
}  // namespace vemo
