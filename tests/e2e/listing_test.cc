// Listings over real data connections: the long line byte for byte, the root, NLST,
// hidden entries and ignored arguments.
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

// The lines of a listing, sorted (the file system's order is not fixed).
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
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

  std::time_t when_ = 0;
};

TEST_F(ListingTest, LongLinesAreByteExact) {
  FtpClient client = loggedIn();
  const auto listing = download(client, "LIST");
  EXPECT_EQ(listing.final, kTransferOk);
  EXPECT_EQ(sortedLines(listing.data),
            (std::vector<std::string>{
                "-rw-r--r-- 1 anna anna             0 Mar 05 14:07 empty\r\n",
                "-rw-r--r-- 1 anna anna          1234 Mar 05 14:07 report.txt\r\n",
                "drwxr-xr-x 1 anna anna             0 Mar 05  2024 docs\r\n",
            }));
}

TEST_F(ListingTest, ArgumentsOtherThanDashLaAreIgnored) {
  FtpClient client = loggedIn();
  const std::vector<std::string> plain = {"docs\r\n", "empty\r\n", "report.txt\r\n"};
  const std::vector<std::string> all = {".hidden\r\n", "docs\r\n", "empty\r\n", "report.txt\r\n"};
  struct Case {
    const char* command;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"NLST", plain},    {"NLST -la", all},   {"NLST -l", plain},
      {"NLST -a", plain}, {"NLST -al", plain}, {"NLST docs", plain},  // lists the current folder
      {"NLST /", plain},
  };
  for (const Case& c : cases) {
    const auto listing = download(client, c.command);
    EXPECT_EQ(sortedLines(listing.data), c.names) << c.command;
    EXPECT_EQ(listing.final, kTransferOk) << c.command;
  }
  const auto hidden = download(client, "LIST -la");
  EXPECT_NE(hidden.data.find(" .hidden\r\n"), std::string::npos);
  EXPECT_EQ(hidden.data.find(" .\r\n"), std::string::npos);
  EXPECT_EQ(hidden.data.find(" ..\r\n"), std::string::npos);
}

TEST_F(ListingTest, RootListsTheAccountFoldersWhateverTheirRights) {
  Account anna = test::serverAccount("anna", "");
  anna.directories = {{files_.file("pub"), kFileRead}, {files_.file("drop"), kFileRead}};
  accounts().replaceAccounts({anna});
  touch(files_.file("drop"), when_);
  FtpClient client = greetedClient();
  client.command("USER anna");
  const auto listing = download(client, "LIST");
  EXPECT_EQ(
      sortedLines(listing.data),
      (std::vector<std::string>{"drwxr-xr-x 1 anna anna             0 Mar 05  2024 drop\r\n",
                                "drwxr-xr-x 1 anna anna             0 Mar 05  2024 pub\r\n"}));
  EXPECT_EQ(sortedLines(download(client, "NLST").data),
            (std::vector<std::string>{"drop\r\n", "pub\r\n"}));
  // Inside a folder without the list right there is nothing to see.
  EXPECT_EQ(client.command("CWD pub").substr(0, 4), "250 ");
  client.command("PASV");
  EXPECT_EQ(client.command("LIST"), "550 No access.\r\n");
}

}  // namespace
}  // namespace vemo
