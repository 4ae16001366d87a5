// What a transfer reports is what happened: a download of a file that changes under it
// ends with 451, an upload that replaces a file leaves its readers the old or the new
// one whole, its hidden temporary is out of every command's reach and a crash's leftover
// goes at the next start; REST, DELE, RNFR, MFMT and over-long names answer truthfully.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::eventually;
using test::FtpClient;
using test::kTransferOk;
using test::patternBytes;
using test::readFile;
using test::writeFile;

constexpr char kFileChanged[] =
    "451 Requested action aborted: the file changed while it was sent; try again.\r\n";
constexpr char kUnderUpload[] = "450 File is being uploaded; try again later.\r\n";

class IntegrityTest : public test::TransferFixture {
 protected:
  // A RETR whose client reads the first bytes, lets `change` run while the server waits
  // for it to read on, then reads the rest.
  Exchange retrieveWhile(FtpClient& client, const std::string& name,
                         const std::function<void()>& change) {
    DataSocket data = passive(client);
    Exchange result;
    result.opening = client.command("RETR " + name);
    if (result.opening.rfind("1", 0) != 0) {
      return result;
    }
    char first[4096];
    const long n = ::recv(data.handle(), first, sizeof first, 0);
    if (n > 0) {
      result.data.assign(first, static_cast<std::size_t>(n));
    }
    change();
    result.data += data.readAll();
    result.final = client.readReply(10000);
    return result;
  }

  // A file whose times lie in the past, so that any write moves them.
  void writeOldFile(const std::string& name, const std::string& bytes) {
    writeFile(pub(name), bytes);
    std::filesystem::last_write_time(
        pub(name), std::filesystem::last_write_time(pub(name)) - std::chrono::hours(24));
  }
};

TEST_F(IntegrityTest, DownloadOfAFileThatChangesUnderItEndsWith451) {
  struct Way {
    const char* name;
    const char* type;
    std::int32_t downKBps;  // a limit takes the paced loop instead of sendfile
    std::size_t size;       // more than the socket buffers hold, or paced
  };
  const Way ways[] = {{"sendfile", "TYPE I", 0, 32u << 20},
                      {"ascii", "TYPE A", 0, 32u << 20},
                      {"paced", "TYPE I", 1024, 512u << 10}};
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
  };
  const Change changes[] = {
      {"unchanged", [](const std::string&) {}},
      {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, 100000); }},
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; }},
      {"rewritten same size",
       [](const std::string& path) {
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out << std::string(4096, 'x');
       }},
  };
  for (const Way& way : ways) {
    replaceAccounts(0, way.downKBps);
    FtpClient client = loggedIn();
    client.command(way.type);
    const std::string original = patternBytes(way.size);
    for (const Change& change : changes) {
      writeOldFile("big.bin", original);
      const auto fetched = retrieveWhile(client, "big.bin", [&] { change.apply(pub("big.bin")); });
      const std::string where = std::string(way.name) + ", " + change.name;
      if (std::string(change.name) == "unchanged") {
        EXPECT_EQ(fetched.final, kTransferOk) << where;
        EXPECT_TRUE(std::string(way.type) == "TYPE A" || fetched.data == original) << where;
      } else {
        EXPECT_EQ(fetched.final, kFileChanged) << where;
      }
    }
  }
  // The access log tells the failure, not a whole file sent.
  EXPECT_TRUE(logShows("\"File big.bin sent\" 451 "));
}

TEST_F(IntegrityTest, ReaderOfAFileBeingReplacedGetsTheOldOneWhole) {
  const std::string original = patternBytes(32u << 20);
  const std::string replacements[] = {"eighteen new bytes", std::string(original.size(), 'n')};
  FtpClient reader = loggedIn();
  FtpClient writer = loggedIn();
  reader.command("TYPE I");
  writer.command("TYPE I");
  for (const std::string& replacement : replacements) {
    writeOldFile("big.bin", original);
    std::string stored;
    const auto fetched = retrieveWhile(
        reader, "big.bin", [&] { stored = upload(writer, "STOR big.bin", replacement).final; });
    EXPECT_EQ(stored, kTransferOk);
    EXPECT_EQ(fetched.final, kTransferOk);
    EXPECT_TRUE(fetched.data == original) << fetched.data.size();
    EXPECT_TRUE(download(reader, "RETR big.bin").data == replacement);
    EXPECT_TRUE(temporaries(files_.file("pub")).empty());
  }
}

TEST_F(IntegrityTest, ReplacementKeepsTheModeAndAnAbortedOneLeavesTheOldFile) {
  writeFile(pub("kept.bin"), "old contents");
  ::chmod(pub("kept.bin").c_str(), 0640);
  FtpClient client = loggedIn();
  client.command("TYPE I");
  EXPECT_EQ(upload(client, "STOR kept.bin", "new contents").final, kTransferOk);
  EXPECT_EQ(readFile(pub("kept.bin")), "new contents");
  struct stat st {};
  ASSERT_EQ(::stat(pub("kept.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A link is written through, as before: the file it leads to takes the upload.
  writeFile(client_.file("target.bin"), "linked");
  std::filesystem::create_symlink(client_.file("target.bin"), pub("link.bin"));
  EXPECT_EQ(upload(client, "STOR link.bin", "through the link").final, kTransferOk);
  EXPECT_TRUE(std::filesystem::is_symlink(pub("link.bin")));
  EXPECT_EQ(readFile(client_.file("target.bin")), "through the link");

  // Aborted half-way: the file is as it was, the temporary is gone, nothing is counted.
  const std::uint64_t uploadedBefore = accounts().findAccount("anna")->bytesUploaded();
  DataSocket data = uploadUnderWay(client, "kept.bin", patternBytes(300000));
  EXPECT_EQ(client.command("ABOR"), "426 Connection closed; transfer aborted.\r\n");
  EXPECT_EQ(client.readReply(), "226 Ok.\r\n");
  EXPECT_EQ(readFile(pub("kept.bin")), "new contents");
  EXPECT_TRUE(eventually([&] { return temporaries(files_.file("pub")).empty(); }));
  EXPECT_EQ(accounts().findAccount("anna")->bytesUploaded(), uploadedBefore);
}

TEST_F(IntegrityTest, NoCommandReachesAnUploadTemporary) {
  const std::string name = ".vemo-upload-Ab12Cd";
  writeFile(pub(name), "half an upload");
  writeFile(pub("other.bin"), "other");
  FtpClient client = loggedIn();
  const std::string commands[] = {
      "RETR " + name,         "SIZE " + name,
      "MDTM " + name,         "DELE " + name,
      "RNFR " + name,         "MLST " + name,
      "CWD " + name,          "MKD " + name + "/x",
      "MKD .vemo-upload-new", "MFMT 20200101000000 " + name,
  };
  for (const std::string& command : commands) {
    DataSocket data = passive(client);
    const std::string reply = client.command(command);
    EXPECT_TRUE(reply[0] == '5' || reply[0] == '4') << command << ": " << reply;
  }
  for (const char* command : {"STOR ", "APPE "}) {
    EXPECT_EQ(upload(client, command + name, "intruder").opening.substr(0, 1), "5") << command;
  }
  EXPECT_EQ(client.command("RNFR other.bin").substr(0, 4), "350 ");
  EXPECT_EQ(client.command("RNTO " + name).substr(0, 1), "5");
  // STOU never hands the name out either.
  const auto unique = upload(client, "STOU " + name, "unique");
  EXPECT_EQ(unique.final, kTransferOk);
  EXPECT_EQ(unique.opening.find(".vemo-upload-"), std::string::npos) << unique.opening;
  EXPECT_EQ(readFile(pub(name)), "half an upload");
  EXPECT_EQ(readFile(pub("other.bin")), "other");
}

TEST_F(IntegrityTest, LeftoverTemporariesGoAtTheNextStart) {
  server().StopServer();
  ASSERT_TRUE(eventually([&] { return server().uploadSweepIdle(); }));
  const std::string leftovers[] = {pub(".vemo-upload-aaaaaa"), pub("deep/er/.vemo-upload-bbbbbb")};
  for (const std::string& path : leftovers) {
    writeFile(path, "cut short");
  }
  // Kept: one that an upload (here: this test) holds, a name that only looks alike, and
  // one behind a link, which the sweep does not follow.
  writeFile(pub(".vemo-upload-held"), "being written");
  writeFile(pub(".vemo-uploadX"), "a file");
  writeFile(client_.file("outside/.vemo-upload-cccccc"), "not ours");
  std::filesystem::create_directory_symlink(client_.file("outside"), pub("link"));
  const int held = ::open(pub(".vemo-upload-held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  server().StartServer();
  ASSERT_TRUE(server().IsServerRunning());
  EXPECT_TRUE(eventually([&] { return server().uploadSweepIdle(); }));
  for (const std::string& path : leftovers) {
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
  EXPECT_TRUE(std::filesystem::exists(pub(".vemo-upload-held")));
  EXPECT_TRUE(std::filesystem::exists(pub(".vemo-uploadX")));
  EXPECT_TRUE(std::filesystem::exists(client_.file("outside/.vemo-upload-cccccc")));
  ::close(held);
  EXPECT_TRUE(logShows("# Removed 2 unfinished upload(s) left by an earlier run"));
}

TEST_F(IntegrityTest, RestTakesOnlyADecimalOffset) {
  const std::string file = patternBytes(1000);
  writeFile(pub("k.bin"), file);
  struct Case {
    const char* argument;
    const char* reply;
  };
  const Case cases[] = {
      {"-5", "501 "},    {"abc", "501 "}, {"", "501 "},
      {"12abc", "501 "}, {"+5", "501 "},  {"99999999999999999999", "501 "},
      {"0", "350 "},     {" 7", "350 "},
  };
  FtpClient client = loggedIn();
  client.command("TYPE I");
  for (const Case& c : cases) {
    EXPECT_EQ(client.command(std::string("REST ") + c.argument).substr(0, 4), c.reply)
        << c.argument;
  }
  // A refused REST arms nothing, and takes back an offset armed before it.
  for (const char* refused : {"REST -5", "REST abc"}) {
    DataSocket data = passive(client);
    client.command("REST 10");
    client.command(refused);
    ASSERT_EQ(client.command("RETR k.bin").substr(0, 1), "1") << refused;
    EXPECT_TRUE(data.readAll() == file) << refused;
    EXPECT_EQ(client.readReply(), kTransferOk);
  }
}

TEST_F(IntegrityTest, DeleteOrRenameOfAFileUnderUploadWaitsForTheUpload) {
  writeFile(pub("existing.bin"), "old");
  struct Case {
    const char* command;
    const char* name;
  };
  const Case cases[] = {{"STOR", "fresh.bin"}, {"STOR", "existing.bin"}, {"APPE", "existing.bin"}};
  FtpClient other = loggedIn();
  for (const Case& c : cases) {
    FtpClient uploader = loggedIn();
    const std::string where = std::string(c.command) + " " + c.name;
    // Armed before the upload began: the rename is refused all the same.
    const bool existed = std::filesystem::exists(pub(c.name));
    if (existed) {
      EXPECT_EQ(other.command(std::string("RNFR ") + c.name).substr(0, 4), "350 ");
    }
    const std::string head = patternBytes(100000);
    DataSocket data = uploadUnderWay(uploader, c.name, head, c.command);
    if (existed) {
      EXPECT_EQ(other.command("RNTO renamed.bin"), kUnderUpload) << where;
    }
    EXPECT_EQ(other.command(std::string("DELE ") + c.name), kUnderUpload) << where;
    EXPECT_EQ(other.command(std::string("RNFR ") + c.name), kUnderUpload) << where;
    data.close();
    EXPECT_EQ(uploader.readReply(10000), kTransferOk) << where;
    EXPECT_TRUE(std::filesystem::exists(pub(c.name))) << where;
    EXPECT_FALSE(std::filesystem::exists(pub("renamed.bin"))) << where;
  }
  EXPECT_TRUE(readFile(pub("existing.bin")) == patternBytes(100000) + patternBytes(100000));
  // Once the uploads have ended the files go as asked.
  EXPECT_EQ(other.command("DELE fresh.bin"), "250 File deleted.\r\n");
  EXPECT_EQ(other.command("RNFR existing.bin").substr(0, 4), "350 ");
  EXPECT_EQ(other.command("RNTO renamed.bin").substr(0, 4), "250 ");
}

TEST_F(IntegrityTest, ModificationTimeIsStoredAsAnsweredOrRefused) {
  writeFile(pub("t.bin"), "t");
  FtpClient client = loggedIn();
  ASSERT_EQ(client.command("MFMT 20200102030405 t.bin"), "213 Modify=20200102030405; t.bin\r\n");
  for (const char* time :
       {"00000101000000", "99991231235959", "18000101000000", "20991231235959", "19700101000000"}) {
    const std::string before = client.command("MDTM t.bin");
    const std::string reply = client.command(std::string("MFMT ") + time + " t.bin");
    const std::string after = client.command("MDTM t.bin");
    if (reply.rfind("213 ", 0) == 0) {
      EXPECT_EQ(after, std::string("213 ") + time + "\r\n") << time;
    } else {
      EXPECT_EQ(reply, "501 The file system cannot store that time.\r\n") << time;
      EXPECT_EQ(after, before) << time;
    }
  }
}

TEST_F(IntegrityTest, NameTheFileSystemCannotHoldIsRefusedBeforeAnyData) {
  // Under the command line's limit, but beyond PATH_MAX once below the account folder.
  std::string deep;
  while (deep.size() < 3900) {
    deep += std::string(200, 'd') + "/";
  }
  deep += std::string(4080 - deep.size(), 'x');
  ASSERT_GE(files_.file("pub").size() + 1 + deep.size(), std::size_t{PATH_MAX});
  const std::string tooLong(NAME_MAX + 1, 'n');
  const std::string commands[] = {"STOR " + tooLong, "APPE " + tooLong, "STOU " + tooLong,
                                  "STOR " + deep, "STOR sub/" + tooLong + "/x"};
  FtpClient client = loggedIn();
  for (const std::string& command : commands) {
    DataSocket data = passive(client);
    EXPECT_EQ(client.command(command), "553 File name too long.\r\n") << command.substr(0, 12);
  }
  // The longest name that fits is stored.
  const std::string longest(NAME_MAX, 'n');
  EXPECT_EQ(upload(client, "STOR " + longest, "fits").final, kTransferOk);
  EXPECT_EQ(readFile(pub(longest)), "fits");
}

}  // namespace
}  // namespace vemo
