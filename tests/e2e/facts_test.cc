// The commands of RFC 3659 and beside it over a real session: MLSD and MLST byte for
// byte (the virtual root like any folder, perm from the account's rights), MDTM, MFMT,
// STOU, folder rename, and the RFC 775 aliases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::FtpClient;
using test::kTransferOk;
using test::readFile;
using test::writeFile;

constexpr std::time_t kNovember2023 = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr char kNovemberText[] = "20231114221320";

void touch(const std::string& path, std::time_t when) {
  const utimbuf times{when, when};
  ::utime(path.c_str(), &times);
}

std::time_t modifiedTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

class FactsTest : public test::TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    writeFile(pub("a.txt"), "alpha");
    writeFile(pub(".dot"), "");
    std::filesystem::create_directories(pub("sub"));
    for (const char* name : {"a.txt", ".dot", "sub"}) {
      touch(pub(name), kNovember2023);
    }
    touch(files_.file("pub"), kNovember2023);
    touch(files_.file("drop"), kNovember2023);
  }

  // Facts without "unique", whose value the file system chooses.
  FtpClient withPlainFacts(const std::string& user) {
    FtpClient client = loggedIn(user);
    EXPECT_EQ(client.command("OPTS MLST type;size;modify;perm;"),
              "200 MLST OPTS type;size;modify;perm;\r\n");
    return client;
  }
};

TEST_F(FactsTest, MlsdListsEveryEntryWithFactsFromTheRights) {
  const std::string modify = std::string("modify=") + kNovemberText + ";";
  FtpClient anna = withPlainFacts("anna");
  auto listing = download(anna, "MLSD");
  EXPECT_EQ(listing.final, kTransferOk);
  EXPECT_EQ(test::sortedListingLines(listing.data),
            (std::vector<std::string>{
                "type=cdir;" + modify + "perm=cdeflmp; .\r\n",
                "type=dir;" + modify + "perm=cdeflmp; sub\r\n",
                "type=file;size=0;" + modify + "perm=adfrw; .dot\r\n",
                "type=file;size=5;" + modify + "perm=adfrw; a.txt\r\n",
            }));
  // A name with a line end cannot be one line of the listing: it is left out rather than
  // let its tail pass for an entry.
  writeFile(pub("sub/evil\ntype=file;size=1; forged"), "x");
  touch(pub("sub"), kNovember2023);
  listing = download(anna, "MLSD sub");
  EXPECT_EQ(listing.data, "type=cdir;" + modify + "perm=cdeflmp; .\r\n");
  std::filesystem::remove(pub("sub/evil\ntype=file;size=1; forged"));
  touch(pub("sub"), kNovember2023);
  // A path names the folder; the current folder stays.
  listing = download(anna, "MLSD /pub/sub");
  EXPECT_EQ(listing.data, "type=cdir;" + modify + "perm=cdeflmp; .\r\n");
  EXPECT_EQ(anna.command("PWD"), "257 \"/pub/\"\r\n");

  // guest reads pub and writes drop: perm says exactly that.
  FtpClient guest = withPlainFacts("guest");
  listing = download(guest, "MLSD");
  EXPECT_EQ(test::sortedListingLines(listing.data),
            (std::vector<std::string>{
                "type=cdir;" + modify + "perm=el; .\r\n",
                "type=dir;" + modify + "perm=el; sub\r\n",
                "type=file;size=0;" + modify + "perm=r; .dot\r\n",
                "type=file;size=5;" + modify + "perm=r; a.txt\r\n",
            }));
  // The root lists the account's folders like any folder's entries.
  listing = download(guest, "MLSD /");
  EXPECT_EQ(test::sortedListingLines(listing.data), (std::vector<std::string>{
                                                        "type=cdir;perm=el; .\r\n",
                                                        "type=dir;" + modify + "perm=cel; drop\r\n",
                                                        "type=dir;" + modify + "perm=el; pub\r\n",
                                                    }));
}

TEST_F(FactsTest, MlsdRefusesWhatLiesOutsideTheRights) {
  // guest may read in pub but not list it.
  Account guest = test::makeAccount("guest", "");
  guest.directories = {{files_.file("pub"), kFileRead | kDirSubdirs}};
  accounts().replaceAccounts({guest});
  FtpClient client = withPlainFacts("guest");
  const struct {
    const char* command;
    const char* reply;
  } cases[] = {
      {"MLSD", "550 No access.\r\n"},
      {"MLSD /pub/sub", "550 No access.\r\n"},
      {"MLSD /nowhere", "550 No access.\r\n"},
      {"MLST /pub/a.txt", "550 No access.\r\n"},  // a name in a folder it may not list
  };
  for (const auto& c : cases) {
    client.command("PASV");
    EXPECT_EQ(client.command(c.command), c.reply) << c.command;
  }
  // The account's own folder is seen from the root, as LIST of the root shows it.
  EXPECT_EQ(client.command("MLST /pub"), std::string("250-Listing /pub\r\n type=dir;modify=") +
                                             kNovemberText + ";perm=e; /pub\r\n250 End\r\n");

  // Missing names and files, with every right.
  TransferFixture::replaceAccounts();
  FtpClient owner = withPlainFacts("anna");
  const struct {
    const char* command;
    const char* reply;
  } more[] = {
      {"MLSD /pub/missing", "550 File not found.\r\n"},
      {"MLSD /pub/a.txt", "501 Not a folder: use MLST for a file.\r\n"},
  };
  for (const auto& c : more) {
    owner.command("PASV");
    EXPECT_EQ(owner.command(c.command), c.reply) << c.command;
  }
  FtpClient stranger = greetedClient();
  EXPECT_EQ(stranger.command("MLSD"), "530 Log in with USER and PASS first.\r\n");
  EXPECT_EQ(stranger.command("MLST"), "530 Log in with USER and PASS first.\r\n");
}

TEST_F(FactsTest, MlstAnswersOnTheControlConnection) {
  FtpClient anna = withPlainFacts("anna");
  const std::string modify = std::string("modify=") + kNovemberText + ";";
  const struct {
    const char* command;
    std::string reply;
  } cases[] = {
      {"MLST a.txt", "250-Listing /pub/a.txt\r\n type=file;size=5;" + modify +
                         "perm=adfrw; /pub/a.txt\r\n250 End\r\n"},
      {"MLST", "250-Listing /pub\r\n type=dir;" + modify + "perm=cdeflmp; /pub\r\n250 End\r\n"},
      {"MLST /pub/sub/",
       "250-Listing /pub/sub\r\n type=dir;" + modify + "perm=cdeflmp; /pub/sub\r\n250 End\r\n"},
      {"MLST /", "250-Listing /\r\n type=dir;perm=el; /\r\n250 End\r\n"},
      {"MLST missing", "550 File not found.\r\n"},
      {"MLST /nowhere", "550 File not found.\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anna.command(c.command), c.reply) << c.command;
  }
  // Fewer facts, then all of them again: unique names the file itself.
  EXPECT_EQ(anna.command("OPTS MLST size"), "200 MLST OPTS size;\r\n");
  EXPECT_EQ(anna.command("MLST a.txt"),
            "250-Listing /pub/a.txt\r\n size=5; /pub/a.txt\r\n250 End\r\n");
  anna.command("OPTS MLST type;unique;");
  const std::string unique = anna.command("MLST a.txt");
  const std::string viaLink = anna.command("MLST ./a.txt");
  EXPECT_NE(unique.find(" type=file;unique="), std::string::npos) << unique;
  EXPECT_EQ(unique, viaLink);
}

TEST_F(FactsTest, MdtmReadsAndMfmtSetsTimesInUtc) {
  FtpClient anna = loggedIn("anna");
  EXPECT_EQ(anna.command("MDTM a.txt"), std::string("213 ") + kNovemberText + "\r\n");
  EXPECT_EQ(anna.command("MDTM sub"), "550 Error accessing file.\r\n");
  EXPECT_EQ(anna.command("MDTM missing"), "550 Error accessing file.\r\n");
  EXPECT_EQ(anna.command("MFMT 20200102030405 a.txt"), "213 Modify=20200102030405; a.txt\r\n");
  EXPECT_EQ(modifiedTime(pub("a.txt")), 1577934245);
  EXPECT_EQ(anna.command("MDTM /pub/a.txt"), "213 20200102030405\r\n");
  EXPECT_EQ(anna.command("MFMT 20200102030405.250 my file.txt"), "550 File not found.\r\n");
  writeFile(pub("my file.txt"), "x");
  EXPECT_EQ(anna.command("MFMT 20200102030405.250 my file.txt"),
            "213 Modify=20200102030405; my file.txt\r\n");
  const struct {
    const char* command;
    const char* reply;
  } refusals[] = {
      {"MFMT 20201302030405 a.txt", "501 Syntax error: MFMT YYYYMMDDHHMMSS path\r\n"},
      {"MFMT 2020 a.txt", "501 Syntax error: MFMT YYYYMMDDHHMMSS path\r\n"},
      {"MFMT 20200102030405", "501 Syntax error: MFMT YYYYMMDDHHMMSS path\r\n"},
      {"MFMT 20200102030405 sub", "550 File not found.\r\n"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(anna.command(c.command), c.reply) << c.command;
  }
  // Setting a time takes the write right; reading it the read right.
  FtpClient guest = loggedIn("guest");
  EXPECT_EQ(guest.command("MFMT 20100101000000 a.txt"), "550 No access.\r\n");
  EXPECT_EQ(modifiedTime(pub("a.txt")), 1577934245);
  EXPECT_EQ(guest.command("MDTM a.txt"), "213 20200102030405\r\n");
  writeFile(files_.file("drop/in.txt"), "x");
  EXPECT_EQ(guest.command("MDTM /drop/in.txt"), "550 Error accessing file.\r\n");
  EXPECT_EQ(guest.command("MFMT 20100101000000 /drop/in.txt"),
            "213 Modify=20100101000000; /drop/in.txt\r\n");
}

TEST_F(FactsTest, StouStoresUnderANameNobodyHas) {
  FtpClient anna = loggedIn("anna");
  struct Case {
    const char* command;
    const char* name;
  };
  const Case cases[] = {
      {"STOU", "file.1"},
      {"STOU", "file.2"},
      {"STOU a.txt", "a.txt.1"},
      {"STOU new.txt", "new.txt"},
      {"STOU ../x/new.txt", "new.txt.1"},
  };
  for (const Case& c : cases) {
    const auto stored = upload(anna, c.command, std::string("from ") + c.command);
    // 150, or 125 when the client was on the data connection first.
    EXPECT_EQ(stored.opening.substr(0, 1), "1") << stored.opening;
    EXPECT_EQ(stored.opening.substr(4), std::string("FILE: ") + c.name + "\r\n") << c.command;
    EXPECT_EQ(stored.final, kTransferOk) << c.command;
    EXPECT_EQ(readFile(pub(c.name)), std::string("from ") + c.command) << c.command;
  }
  EXPECT_EQ(readFile(pub("a.txt")), "alpha");
  // Without an armed channel nothing is kept; without the write right nothing is made.
  EXPECT_EQ(anna.command("STOU"), "425 No TCP session established.\r\n");
  EXPECT_FALSE(std::filesystem::exists(pub("file.3")));
  FtpClient guest = loggedIn("guest");
  guest.command("PASV");
  EXPECT_EQ(guest.command("STOU"), "553 No access.\r\n");
  EXPECT_EQ(guest.command("CWD /"), "250 Ok.\r\n");
  EXPECT_EQ(guest.command("STOU"), "553 No access.\r\n");
  EXPECT_EQ(guest.command("CWD /drop"), "250 Ok.\r\n");
  EXPECT_EQ(upload(guest, "STOU", "dropped").opening.substr(4), "FILE: file.1\r\n");
  EXPECT_EQ(readFile(files_.file("drop/file.1")), "dropped");
}

TEST_F(FactsTest, FoldersAreRenamedAndAliasesAnswerAsTheirCommands) {
  writeFile(pub("sub/inner.txt"), "inner");
  FtpClient anna = loggedIn("anna");
  EXPECT_EQ(anna.command("RNFR sub"), "350 Ok.\r\n");
  EXPECT_EQ(anna.command("RNTO moved"), "250 Rename succeeded.\r\n");
  EXPECT_EQ(readFile(pub("moved/inner.txt")), "inner");
  EXPECT_EQ(anna.command("XMKD made"), "257 \"/pub/made\"\r\n");
  EXPECT_EQ(anna.command("XCWD made"), "250 Ok.\r\n");
  EXPECT_EQ(anna.command("XPWD"), "257 \"/pub/made/\"\r\n");
  EXPECT_EQ(anna.command("XCUP"), "250 Ok.\r\n");
  EXPECT_EQ(anna.command("XRMD made"), "250 Directory deleted.\r\n");
  EXPECT_FALSE(std::filesystem::exists(pub("made")));
  // guest may not take folders away in pub.
  FtpClient guest = loggedIn("guest");
  EXPECT_EQ(guest.command("RNFR moved"), "550 No access.\r\n");
  EXPECT_EQ(guest.command("XMKD x"), "550 No access.\r\n");
}

}  // namespace
}  // namespace vemo
