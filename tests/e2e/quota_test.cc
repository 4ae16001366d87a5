// Folder quotas on the real server: uploads under, at and over the limit by every way a
// file grows, the files limit, two sessions at once, renames and deletions that move usage,
// and a change made beside the server that a later walk picks up.
#include <gtest/gtest.h>

#include <thread>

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

constexpr char kExceeded[] = "552 Exceeded storage allocation.\r\n";
constexpr char kTooManyFiles[] =
    "552 Exceeded storage allocation: the folder holds as many files as its quota allows.\r\n";
constexpr std::uint64_t kQuotaBytes = 1000;

class QuotaTest : public test::TransferFixture {
 protected:
  // anna's entry for pub carries the quota; guest writes into pub through an entry without
  // one, and into drop, which has none.
  void replaceAccounts(std::int32_t, std::int32_t, std::int32_t) override {
    setQuota(kQuotaBytes, 0);
  }

  // Sets the quota on a folder measured afresh: the quota is dropped first, so the server
  // forgets what it counted there (a quota that only changes keeps its count).
  void setQuota(std::uint64_t bytes, std::uint64_t files) {
    accounts().replaceAccounts({});
    core_->quotas().usage();
    Account anna = test::makeAccount("anna", "");
    anna.directories = {{files_.file("pub"), test::kAllRights},
                        {files_.file("drop"), test::kAllRights}};
    anna.directories[0].quotaBytes = bytes;
    anna.directories[0].quotaFiles = files;
    Account guest = test::makeAccount("guest", "");
    guest.directories = {{files_.file("pub"), test::kAllRights}};
    accounts().replaceAccounts({anna, guest});
  }

  // The quota folder's figures once its walk has ended.
  FolderQuotaUsage measuredPub() {
    FolderQuotaUsage found;
    EXPECT_TRUE(eventually([&] {
      for (const FolderQuotaUsage& usage : core_->quotas().usage()) {
        if (usage.path == files_.file("pub") && usage.measured) {
          found = usage;
          return true;
        }
      }
      return false;
    }));
    return found;
  }

  std::uintmax_t sizeOf(const std::string& name) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(pub(name), error);
    return error ? 0 : size;
  }
};

TEST_F(QuotaTest, UploadsUnderAtAndOverTheLimit) {
  // pub holds keep.bin (400 bytes) before each case; the quota is 1000 bytes.
  struct Case {
    const char* name;
    std::vector<std::string> before;  // commands sent first (ALLO, REST)
    std::string command;
    std::size_t bytes;
    std::string opening;  // "1" once the upload starts, or the refusal
    std::string final;
    std::string file;
    std::uintmax_t size;  // of `file` afterwards
  };
  const Case cases[] = {
      {"new under", {}, "STOR new.bin", 500, "1", kTransferOk, "new.bin", 500},
      {"new at", {}, "STOR new.bin", 600, "1", kTransferOk, "new.bin", 600},
      {"new over: what fits stays", {}, "STOR new.bin", 601, "1", kExceeded, "new.bin", 600},
      {"append at", {}, "APPE keep.bin", 600, "1", kTransferOk, "keep.bin", 1000},
      {"append over", {}, "APPE keep.bin", 700, "1", kExceeded, "keep.bin", 1000},
      {"resume at", {"REST 200"}, "STOR keep.bin", 800, "1", kTransferOk, "keep.bin", 1000},
      {"resume over", {"REST 200"}, "STOR keep.bin", 801, "1", kExceeded, "keep.bin", 1000},
      {"resume announced over",
       {"ALLO 801", "REST 200"},
       "STOR keep.bin",
       801,
       kExceeded,
       "",
       "keep.bin",
       400},
      {"announced at", {"ALLO 600"}, "STOR new.bin", 600, "1", kTransferOk, "new.bin", 600},
      {"announced over", {"ALLO 601"}, "STOR new.bin", 601, kExceeded, "", "new.bin", 0},
      {"unique over", {}, "STOU", 601, "1", kExceeded, "file.1", 600},
      {"replace at", {}, "STOR keep.bin", 1000, "1", kTransferOk, "keep.bin", 1000},
      // A replacement stopped at the limit leaves the old file as it was.
      {"replace over", {}, "STOR keep.bin", 1001, "1", kExceeded, "keep.bin", 400},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(files_.file("pub"));
    writeFile(pub("keep.bin"), std::string(400, 'k'));
    writeFile(pub("file"), "");  // so that STOU takes "file.1"
    setQuota(kQuotaBytes, 0);
    EXPECT_EQ(measuredPub().usedBytes, 400u) << c.name;
    FtpClient client = loggedIn();
    client.command("TYPE I");
    DataSocket data = passive(client);
    for (const std::string& command : c.before) {
      EXPECT_NE(client.command(command).substr(0, 1), "5") << c.name << ": " << command;
    }
    const std::string opening = client.command(c.command);
    EXPECT_EQ(opening.substr(0, c.opening.size()), c.opening) << c.name;
    if (opening.rfind("1", 0) == 0) {
      data.sendAll(patternBytes(c.bytes));
      data.close();
      EXPECT_EQ(client.readReply(10000), c.final) << c.name;
    }
    EXPECT_EQ(sizeOf(c.file), c.size) << c.name;
    if (std::string(c.name) == "replace over") {
      EXPECT_EQ(readFile(pub("keep.bin")), std::string(400, 'k'));
      EXPECT_TRUE(temporaries(files_.file("pub")).empty());
    }
    // What the folder holds is what the server counts.
    std::uint64_t onDisk = 0;
    for (const auto& entry : std::filesystem::directory_iterator(files_.file("pub"))) {
      onDisk += entry.file_size();
    }
    EXPECT_EQ(measuredPub().usedBytes, onDisk) << c.name;
    EXPECT_LE(onDisk, kQuotaBytes) << c.name;
  }
}

TEST_F(QuotaTest, FilesLimitRefusesANewFileButNotAReplacementOrAnAppend) {
  writeFile(pub("one.txt"), "1");
  setQuota(0, 2);
  EXPECT_EQ(measuredPub().usedFiles, 1u);
  FtpClient client = loggedIn("guest");  // through an entry without a quota of its own
  EXPECT_EQ(upload(client, "STOR two.txt", "2").final, kTransferOk);
  EXPECT_EQ(upload(client, "STOR three.txt", "3").opening, kTooManyFiles);
  EXPECT_FALSE(std::filesystem::exists(pub("three.txt")));
  EXPECT_EQ(upload(client, "STOR one.txt", "one").final, kTransferOk);
  EXPECT_EQ(upload(client, "APPE two.txt", "two").final, kTransferOk);
  EXPECT_EQ(client.command("DELE two.txt").substr(0, 4), "250 ");
  EXPECT_EQ(upload(client, "STOR three.txt", "3").final, kTransferOk);
  EXPECT_EQ(measuredPub().usedFiles, 2u);
}

TEST_F(QuotaTest, TwoSessionsUploadingAtOnceNeverPassTheLimitTogether) {
  const std::uint64_t quota = 4u << 20;
  setQuota(quota, 0);
  measuredPub();
  std::string finals[2];
  std::thread sessions[2];
  for (int i = 0; i < 2; ++i) {
    sessions[i] = std::thread([&, i] {
      FtpClient client = loggedIn(i == 0 ? "anna" : "guest");
      client.command("TYPE I");
      finals[i] = upload(client, "STOR part" + std::to_string(i), patternBytes(3u << 20)).final;
    });
  }
  for (std::thread& session : sessions) {
    session.join();
  }
  EXPECT_EQ(sizeOf("part0") + sizeOf("part1"), quota);
  EXPECT_TRUE(finals[0] == kExceeded || finals[1] == kExceeded) << finals[0] << finals[1];
  EXPECT_EQ(measuredPub().usedBytes, quota);
}

TEST_F(QuotaTest, RenamesMoveUsageAndADeletionFreesIt) {
  writeFile(pub("keep.bin"), std::string(400, 'k'));
  writeFile(files_.file("drop/big.bin"), std::string(700, 'b'));
  writeFile(files_.file("drop/small.bin"), std::string(500, 's'));
  setQuota(kQuotaBytes, 0);
  measuredPub();
  FtpClient client = loggedIn();
  client.command("TYPE I");
  // Into the quota folder only what fits; the file stays where it was otherwise.
  EXPECT_EQ(client.command("RNFR /drop/big.bin").substr(0, 4), "350 ");
  EXPECT_EQ(client.command("RNTO /pub/big.bin"), kExceeded);
  EXPECT_TRUE(std::filesystem::exists(files_.file("drop/big.bin")));
  EXPECT_EQ(client.command("RNFR /drop/small.bin").substr(0, 4), "350 ");
  EXPECT_EQ(client.command("RNTO /pub/small.bin").substr(0, 4), "250 ");
  EXPECT_EQ(measuredPub().usedBytes, 900u);
  EXPECT_EQ(upload(client, "STOR more.bin", std::string(200, 'm')).final, kExceeded);
  EXPECT_EQ(sizeOf("more.bin"), 100u);
  EXPECT_EQ(upload(client, "STOR other.bin", "x").opening, kExceeded);  // full
  // Out of it, and a deletion: the room comes back.
  EXPECT_EQ(client.command("RNFR /pub/small.bin").substr(0, 4), "350 ");
  EXPECT_EQ(client.command("RNTO /drop/small.bin").substr(0, 4), "250 ");
  EXPECT_EQ(client.command("DELE more.bin").substr(0, 4), "250 ");
  EXPECT_EQ(measuredPub().usedBytes, 400u);
  EXPECT_EQ(upload(client, "STOR other.bin", std::string(600, 'o')).final, kTransferOk);
}

TEST_F(QuotaTest, AFileCopiedInBesideTheServerIsPickedUp) {
  settings().SetInt(kSettingQuotaRescanSeconds, 1, false);
  writeFile(pub("keep.bin"), std::string(400, 'k'));
  setQuota(kQuotaBytes, 0);
  EXPECT_EQ(measuredPub().usedBytes, 400u);
  writeFile(pub("copied.bin"), std::string(600, 'c'));
  EXPECT_TRUE(eventually([&] { return measuredPub().usedBytes == 1000u; }));
  FtpClient client = loggedIn();
  EXPECT_EQ(upload(client, "STOR new.bin", "n").opening, kExceeded);
  std::filesystem::remove(pub("copied.bin"));
  EXPECT_TRUE(eventually([&] { return measuredPub().usedBytes == 400u; }));
  EXPECT_EQ(upload(client, "STOR new.bin", "n").final, kTransferOk);
}

}  // namespace
}  // namespace vemo
