// Transfers over real data connections driven by hand: round trips, REST, ASCII line
// ends, refusals, the ratio, truthful final replies, aborts, pacing and the totals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>

#include "e2e/transfer_fixture.h"
#include "logs/transfer_log.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::FtpClient;
using test::kOpening;
using test::kTransferOk;
using test::patternBytes;
using test::readFile;
using test::writeFile;

class TransferTest : public test::TransferFixture {};

TEST_F(TransferTest, BinaryRoundTripKeepsEveryByteAndCountsIt) {
  // Larger than one sendfile chunk and not a multiple of any block size.
  const std::string payload = patternBytes(5 * 1024 * 1024 + 12345);
  FtpClient client = loggedIn();
  ASSERT_EQ(client.command("TYPE I"), "200 Type set to binary.\r\n");
  const auto stored = upload(client, "STOR blob.bin", payload);
  EXPECT_EQ(stored.final, kTransferOk);
  EXPECT_TRUE(readFile(pub("blob.bin")) == payload);
  EXPECT_EQ(client.command("SIZE blob.bin"), "213 " + std::to_string(payload.size()) + "\r\n");

  const auto fetched = download(client, "RETR blob.bin");
  EXPECT_EQ(fetched.final, kTransferOk);
  EXPECT_TRUE(fetched.data == payload) << fetched.data.size();

  const std::shared_ptr<Account> anna = accounts().findAccount("anna");
  EXPECT_EQ(anna->bytesUploaded(), payload.size());
  EXPECT_EQ(anna->bytesDownloaded(), payload.size());
  // The access lines carry the byte counts and the transfer descriptions.
  EXPECT_TRUE(logShows("\"File blob.bin received\" 226 " + std::to_string(payload.size())));
  EXPECT_TRUE(logShows("\"File blob.bin sent\" 226 " + std::to_string(payload.size())));
  const std::string binlog = fileText("VemoFTP.binlog");
  EXPECT_NE(
      binlog.find(
          transferRecordBytes(0, kRecordDownload, "anna", "blob.bin", payload.size()).substr(8)),
      std::string::npos);
}

TEST_F(TransferTest, RestartOffsetServesOnlyTheNextRetr) {
  const std::string file = patternBytes(1000);
  writeFile(pub("k.bin"), file);
  struct Case {
    std::vector<std::string> before;
    std::string expected;
  };
  const Case cases[] = {
      {{"REST 100"}, file.substr(100)},
      {{"REST 100", "NOOP"}, file},
      {{"REST 1000"}, ""},
      {{"REST 5000"}, ""},
      {{"REST -7"}, file},
      {{"REST 0"}, file},
  };
  FtpClient client = loggedIn();
  client.command("TYPE I");
  for (const Case& c : cases) {
    DataSocket data = passive(client);
    for (const std::string& line : c.before) {
      client.command(line);
    }
    const std::string opening = client.command("RETR k.bin");
    EXPECT_EQ(opening.substr(0, 1), "1") << opening;
    EXPECT_TRUE(data.readAll() == c.expected) << c.before.front();
    EXPECT_EQ(client.readReply(), kTransferOk);
  }
  // An upload resumes at the offset of a REST right before STOR: the file keeps its
  // first bytes and ends with the upload; any command in between makes STOR start over.
  struct UploadCase {
    std::vector<std::string> before;
    std::string expected;
  };
  const UploadCase uploads[] = {
      {{"REST 500"}, file.substr(0, 500) + "fresh"},
      {{"REST 1000"}, file + "fresh"},
      {{"REST 0"}, "fresh"},
      {{"REST 500", "NOOP"}, "fresh"},
  };
  for (const UploadCase& c : uploads) {
    writeFile(pub("k.bin"), file);
    DataSocket data = passive(client);
    for (const std::string& line : c.before) {
      client.command(line);
    }
    ASSERT_EQ(client.command("STOR k.bin").substr(0, 1), "1") << c.before.front();
    data.sendAll("fresh");
    data.close();
    EXPECT_EQ(client.readReply(), kTransferOk) << c.before.front();
    EXPECT_TRUE(readFile(pub("k.bin")) == c.expected) << c.before.front();
  }
  // An offset the file does not reach is refused before any data moves, and APPE
  // ignores REST.
  writeFile(pub("k.bin"), file);
  DataSocket data = passive(client);
  client.command("REST 1001");
  EXPECT_EQ(client.command("STOR k.bin"), "554 Restart offset beyond the end of the file.\r\n");
  client.command("REST 1001");
  EXPECT_EQ(client.command("STOR new.bin"), "554 Restart offset beyond the end of the file.\r\n");
  EXPECT_FALSE(std::filesystem::exists(pub("new.bin")));
  client.command("REST 10");
  ASSERT_EQ(client.command("APPE k.bin").substr(0, 1), "1");
  data.sendAll("tail");
  data.close();
  EXPECT_EQ(client.readReply(), kTransferOk);
  EXPECT_TRUE(readFile(pub("k.bin")) == file + "tail");
}

TEST_F(TransferTest, AsciiTypeConvertsLineEndsBothWays) {
  struct Case {
    std::string stored;
    std::string sent;
  };
  const Case cases[] = {
      {"a\nb\n", "a\r\nb\r\n"}, {"a\r\nb\r\n", "a\r\nb\r\n"},   {"a\rb", "ab"},
      {"\n\n", "\r\n\r\n"},     {"no line end", "no line end"},
  };
  FtpClient client = loggedIn();
  ASSERT_EQ(client.command("TYPE A"), "200 Type set to ASCII.\r\n");
  for (const Case& c : cases) {
    writeFile(pub("t.txt"), c.stored);
    const auto fetched = download(client, "RETR t.txt");
    EXPECT_EQ(fetched.data, c.sent) << c.stored;
    EXPECT_EQ(fetched.final, kTransferOk);
    // Uploads are stored with the same rule.
    const auto stored = upload(client, "STOR up.txt", c.stored);
    EXPECT_EQ(stored.final, kTransferOk);
    EXPECT_EQ(readFile(pub("up.txt")), c.sent) << c.stored;
  }
  // A line end split across blocks still converts: a long text of bare LFs.
  std::string lines;
  for (int i = 0; i < 40000; ++i) {
    lines += "line " + std::to_string(i) + "\n";
  }
  writeFile(pub("long.txt"), lines);
  const auto fetched = download(client, "RETR long.txt");
  EXPECT_EQ(fetched.data, std::regex_replace(lines, std::regex("\n"), "\r\n"));
  // The counts are of bytes read from the file, before conversion.
  EXPECT_TRUE(logShows("\"File long.txt sent\" 226 " + std::to_string(lines.size())));
}

TEST_F(TransferTest, RefusalsComeBeforeAnyDataChannelActivity) {
  writeFile(pub("there.txt"), "x");
  writeFile(files_.file("drop/old.txt"), "old");
  std::filesystem::create_directories(pub("sub"));
  struct Case {
    const char* user;
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"anna", "RETR sub", "551 File not found.\r\n"},
      {"anna", "RETR missing.txt", "551 File not found.\r\n"},
      {"anna", "RETR /nowhere/x", "550 No access.\r\n"},
      {"anna", "STOR sub", "553 No access.\r\n"},
      {"anna", "STOR /nowhere/x", "553 No access.\r\n"},
      // Only a file has a size; a folder is answered like a missing file.
      {"anna", "SIZE sub", "550 Error accessing file.\r\n"},
      {"anna", "SIZE /pub", "550 Error accessing file.\r\n"},
      {"anna", "SIZE /", "550 Error accessing file.\r\n"},
      {"anna", "SIZE there.txt", "213 1\r\n"},
      {"anna", "SIZE missing.txt", "550 Error accessing file.\r\n"},
      {"guest", "STOR /pub/new.txt", "553 No access.\r\n"},
      {"guest", "APPE /drop/old.txt", "553 No access.\r\n"},
      {"guest", "STOR /drop/old.txt", "553 No access.\r\n"},  // replacing needs delete
      {"guest", "RETR /drop/old.txt", "550 No access.\r\n"},
      {"guest", "SIZE /drop/old.txt", "550 Error accessing file.\r\n"},
      {"guest", "SIZE /pub", "550 Error accessing file.\r\n"},
  };
  for (const Case& c : cases) {
    FtpClient client = loggedIn(c.user);
    DataSocket data = passive(client);
    EXPECT_EQ(client.command(c.line), c.reply) << c.user << ": " << c.line;
  }
  // A new name needs only the write right.
  FtpClient guest = loggedIn("guest");
  const auto stored = upload(guest, "STOR /drop/new.txt", "hello");
  EXPECT_EQ(stored.final, kTransferOk) << stored.opening;
  EXPECT_EQ(readFile(files_.file("drop/new.txt")), "hello");
}

TEST_F(TransferTest, RatioLimitsDownloadsByUploads) {
  replaceAccounts(/*ratio=*/3);
  writeFile(pub("300"), std::string(300, 'a'));
  writeFile(pub("302"), std::string(302, 'a'));
  writeFile(pub("303"), std::string(303, 'a'));
  struct Case {
    const char* file;
    bool allowed;
  };
  const Case cases[] = {{"300", true}, {"303", false}, {"302", true}};
  FtpClient client = loggedIn();
  for (const Case& c : cases) {
    const std::shared_ptr<Account> anna = accounts().findAccount("anna");
    anna->setBytesDownloaded(0);
    anna->setBytesUploaded(100);
    const auto fetched = download(client, std::string("RETR ") + c.file);
    if (c.allowed) {
      EXPECT_EQ(fetched.final, kTransferOk) << c.file;
    } else {
      EXPECT_EQ(fetched.opening, "552 Ratio exceeded! Please upload.\r\n") << c.file;
    }
  }
}

TEST_F(TransferTest, DataCommandWithoutArmedChannelGets425) {
  writeFile(pub("f.txt"), "data");
  FtpClient client = loggedIn();
  EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n");
  // One run carries one job: the second command needs a new PASV.
  EXPECT_EQ(download(client, "RETR f.txt").final, kTransferOk);
  EXPECT_EQ(client.command("LIST"), "425 No TCP session established.\r\n");
  const char* badPorts[] = {"1,2,3,4,5",      "127,0,0,1,4,1,7", "a,b,c,d,e,f", "",
                            "127,0,0,1,0,21",  // a privileged port
                            "127,0,0,2,4,1",   // not the client's address
                            "10,0,0,1,4,1"};
  for (const char* argument : badPorts) {
    EXPECT_EQ(client.command(std::string("PORT ") + argument), "200 Ok.\r\n") << argument;
    EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n") << argument;
  }
}

TEST_F(TransferTest, ActiveModeConnectsBackToTheClientOnly) {
  writeFile(pub("f.txt"), "active data");
  FtpClient client = loggedIn();
  test::DataListener own;
  EXPECT_EQ(client.command("PORT " + own.portArgument()), "200 Ok.\r\n");
  EXPECT_EQ(client.command("RETR f.txt"), kOpening);
  DataSocket data = own.accept();
  ASSERT_TRUE(data.valid());
  EXPECT_EQ(data.readAll(), "active data");
  EXPECT_EQ(client.readReply(), kTransferOk);

  // A PORT aimed at another address (a third party) is never connected to.
  test::DataListener stranger("127.0.0.2");
  EXPECT_EQ(client.command("PORT " + stranger.portArgument()), "200 Ok.\r\n");
  EXPECT_EQ(client.command("RETR f.txt"), "425 No TCP session established.\r\n");
  EXPECT_FALSE(stranger.accept(1500).valid());
}

TEST_F(TransferTest, StrangerCannotTakeThePassiveConnection) {
  writeFile(pub("secret.txt"), "for the client only");
  FtpClient client = loggedIn();
  const std::uint16_t port = test::passivePort(client.command("PASV"));
  ASSERT_NE(port, 0);
  DataSocket thief = test::connectFrom("127.0.0.2", port);
  ASSERT_TRUE(thief.valid());  // the kernel accepts, the server hangs up
  EXPECT_EQ(thief.readAll(3000), "");
  EXPECT_EQ(client.command("RETR secret.txt"), kOpening);
  DataSocket data = test::connectFrom("127.0.0.1", port);
  EXPECT_EQ(data.readAll(), "for the client only");
  EXPECT_EQ(client.readReply(), kTransferOk);
}

TEST_F(TransferTest, PassiveListingBeforeTheClientConnects) {
  writeFile(pub("a.txt"), "a");
  FtpClient client = loggedIn();
  const std::uint16_t port = test::passivePort(client.command("PASV"));
  EXPECT_EQ(client.command("NLST"), kOpening);
  DataSocket data = test::connectFrom("127.0.0.1", port);
  EXPECT_EQ(data.readAll(), "a.txt\r\n");
  EXPECT_EQ(client.readReply(), kTransferOk);
  // Connected first, then the command: "already open".
  const std::uint16_t second = test::passivePort(client.command("PASV"));
  DataSocket early = test::connectFrom("127.0.0.1", second);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client.command("NLST"), test::kAlreadyOpen);
  EXPECT_EQ(early.readAll(), "a.txt\r\n");
  EXPECT_EQ(client.readReply(), kTransferOk);
}

TEST_F(TransferTest, FinalRepliesTellTheTruth) {
  FtpClient client = loggedIn();
  // The folder of the target does not exist: nothing can be stored.
  const auto stored = upload(client, "STOR nofolder/x.bin", "data");
  EXPECT_EQ(stored.final, "451 Requested action aborted: local error in processing.\r\n");

  // A client that goes away in the middle of a download.
  writeFile(pub("big.bin"), patternBytes(64 * 1024 * 1024));
  client.command("TYPE I");
  DataSocket data = passive(client);
  EXPECT_EQ(client.command("RETR big.bin").substr(0, 1), "1");
  char first[4096];
  ASSERT_GT(::recv(data.handle(), first, sizeof first, 0), 0);
  data.close();
  EXPECT_EQ(client.readReply(10000), "426 Connection closed; transfer aborted.\r\n");
  // What did go out is still counted.
  const std::uint64_t sent = accounts().findAccount("anna")->bytesDownloaded();
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 64u * 1024 * 1024);
}

// While it lives, no file of this process grows past `bytes`: a write beyond fails as on a
// full disk (EFBIG, with SIGXFSZ ignored), without needing root to mount a small disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

TEST_F(TransferTest, AnUploadThatCannotBeStoredWholeIsRefusedAndNotCounted) {
  FtpClient client = loggedIn();
  client.command("TYPE I");
  {
    const FileSizeLimit limit(64 * 1024);
    const auto stored = upload(client, "STOR big.bin", patternBytes(1024 * 1024));
    EXPECT_EQ(stored.final, "451 Requested action aborted: local error in processing.\r\n");
    // A replacement that cannot be stored whole leaves the old file and no temporary.
    writeFile(pub("kept.bin"), "old contents");
    const auto replaced = upload(client, "STOR kept.bin", patternBytes(1024 * 1024));
    EXPECT_EQ(replaced.final, "451 Requested action aborted: local error in processing.\r\n");
  }
  EXPECT_EQ(readFile(pub("kept.bin")), "old contents");
  EXPECT_TRUE(temporaries(files_.file("pub")).empty());
  EXPECT_EQ(accounts().findAccount("anna")->bytesUploaded(), 0u);
  EXPECT_EQ(fileText("VemoFTP.binlog").find("big.bin"), std::string::npos);

  // The session goes on, and a file that fits is stored and counted.
  EXPECT_EQ(upload(client, "STOR small.bin", "small").final, kTransferOk);
  EXPECT_EQ(accounts().findAccount("anna")->bytesUploaded(), 5u);
  EXPECT_NE(fileText("VemoFTP.binlog")
                .find(transferRecordBytes(0, kRecordUpload, "anna", "small.bin", 5).substr(8)),
            std::string::npos);
}

TEST_F(TransferTest, AbortEndsTheTransferWithExactlyOneFinalReply) {
  replaceAccounts(0, /*downKBps=*/16);
  writeFile(pub("slow.bin"), patternBytes(1024 * 1024));
  FtpClient client = loggedIn();
  client.command("TYPE I");
  struct Case {
    const char* interruption;
    const char* reply;
  };
  const Case cases[] = {{"ABOR", "226 Ok.\r\n"}, {"PASV", "227 Entering Passive Mode"}};
  for (const Case& c : cases) {
    DataSocket data = passive(client);
    EXPECT_EQ(client.command("RETR slow.bin").substr(0, 1), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.send(std::string(c.interruption) + "\r\n");
    EXPECT_EQ(client.readReply(), "426 Connection closed; transfer aborted.\r\n") << c.interruption;
    EXPECT_EQ(client.readReply().rfind(c.reply, 0), 0u) << c.interruption;
    EXPECT_EQ(client.readReply(500), "") << c.interruption;  // nothing more
    EXPECT_LT(data.readAll(2000).size(), 1024u * 1024);
  }
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
  // The aborted downloads are counted and logged.
  EXPECT_GT(accounts().findAccount("anna")->bytesDownloaded(), 0u);
  EXPECT_NE(fileText("VemoFTP.log").find("\"File slow.bin sent\" 426 "), std::string::npos);
}

TEST_F(TransferTest, AccountLimitsPaceDownloadsAndUploads) {
  // Pacing is on: 256 KiB at 64 KB/s cannot take less than about 4 s; unpaced it
  // takes milliseconds. (Accuracy is measured by the benchmark, not here.) A paced
  // binary upload keeps every byte although it cannot take the unpaced fast path.
  replaceAccounts(0, /*downKBps=*/64, /*upKBps=*/64);
  const std::string payload = patternBytes(256 * 1024);
  writeFile(pub("paced.bin"), payload);
  FtpClient client = loggedIn();
  client.command("TYPE I");
  auto start = std::chrono::steady_clock::now();
  const auto fetched = download(client, "RETR paced.bin");
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(fetched.data == payload);
  EXPECT_EQ(fetched.final, kTransferOk);

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(upload(client, "STOR paced-up.bin", payload).final, kTransferOk);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(readFile(pub("paced-up.bin")) == payload);
}

TEST_F(TransferTest, AppendAddsToTheEnd) {
  writeFile(pub("log.txt"), "one\n");
  FtpClient client = loggedIn();
  client.command("TYPE I");
  EXPECT_EQ(upload(client, "APPE log.txt", "two\n").final, kTransferOk);
  EXPECT_EQ(upload(client, "APPE fresh.txt", "new\n").final, kTransferOk);
  EXPECT_EQ(readFile(pub("log.txt")), "one\ntwo\n");
  EXPECT_EQ(readFile(pub("fresh.txt")), "new\n");
}

TEST_F(TransferTest, RunningTransferKeepsTheSessionButAnIdleChannelDoesNot) {
  Account brief = test::makeAccount("brief", "", 0, /*timeoutSeconds=*/1);
  brief.directories = {{files_.file("pub"), test::kAllRights}};
  brief.maxDownloadKBps = 32;
  accounts().replaceAccounts({brief});
  const std::string payload = patternBytes(128 * 1024);  // about 4 s at 32 KB/s
  writeFile(pub("slow.bin"), payload);

  FtpClient client = greetedClient();
  client.command("USER brief");
  client.command("TYPE I");
  client.command("CWD /pub");
  const auto fetched = download(client, "RETR slow.bin");
  EXPECT_EQ(fetched.final, kTransferOk);
  EXPECT_TRUE(fetched.data == payload);
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");

  // A PASV nobody connects to is no transfer: the idle time-out still applies.
  EXPECT_NE(test::passivePort(client.command("PASV")), 0);
  EXPECT_TRUE(client.waitClosed(8000));
}

TEST_F(TransferTest, SizesAndOffsetsBeyondFourGigabytes) {
  // A sparse file: 5 GiB on paper, a few bytes on disk.
  const std::uint64_t size = 5ull << 30;
  { std::ofstream out(pub("huge.bin"), std::ios::binary); }
  std::filesystem::resize_file(pub("huge.bin"), size);
  {
    std::fstream out(pub("huge.bin"), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size - 6));
    out << "tail!\n";
  }
  FtpClient client = loggedIn();
  client.command("TYPE I");
  EXPECT_EQ(client.command("SIZE huge.bin"), "213 5368709120\r\n");
  DataSocket data = passive(client);
  EXPECT_EQ(client.command("REST 5368709110"), "350 REST supported.\r\n");
  EXPECT_EQ(client.command("RETR huge.bin").substr(0, 1), "1");
  EXPECT_EQ(data.readAll(), std::string(4, '\0') + "tail!\n");
  EXPECT_EQ(client.readReply(), kTransferOk);
  EXPECT_TRUE(logShows("\"File huge.bin sent\" 226 10\r\n"));
}

TEST_F(TransferTest, ASecondUploadToAFileBeingUploadedIsRefusedAndLeavesItWhole) {
  writeFile(pub("same.bin"), "old contents");
  FtpClient first = loggedIn();
  const std::string head = patternBytes(100000);
  DataSocket data = uploadUnderWay(first, "same.bin", head);

  // Without the refusal a STOR truncates what the first has written and both write into
  // one file, an APPE puts its bytes between the first's, a resumed STOR cuts it.
  FtpClient second = loggedIn();
  second.command("TYPE I");
  const std::string busy =
      "450 Requested file action not taken: another upload to this file is running.\r\n";
  for (const char* command : {"STOR same.bin", "APPE same.bin"}) {
    EXPECT_EQ(upload(second, command, "intruder").final, busy) << command;
  }
  EXPECT_EQ(second.command("REST 10"), "350 REST supported.\r\n");
  EXPECT_EQ(upload(second, "STOR same.bin", "intruder").final, busy);
  // The replacement is written beside the file, which its readers still see whole.
  EXPECT_EQ(readFile(pub("same.bin")), "old contents");
  ASSERT_EQ(temporaries(files_.file("pub")).size(), 1u);
  EXPECT_TRUE(readFile(temporaries(files_.file("pub")).front()) == head);

  const std::string tail = patternBytes(50000);
  ASSERT_TRUE(data.sendAll(tail));
  data.close();
  EXPECT_EQ(first.readReply(10000), kTransferOk);
  EXPECT_TRUE(readFile(pub("same.bin")) == head + tail);
  // Once the first upload has ended the file takes uploads again.
  EXPECT_EQ(upload(second, "STOR same.bin", "replaced").final, kTransferOk);
  EXPECT_EQ(readFile(pub("same.bin")), "replaced");
}

TEST_F(TransferTest, AbortedUploadKeepsAndCountsWhatArrived) {
  FtpClient client = loggedIn();
  const std::string first = patternBytes(300000);
  DataSocket data = uploadUnderWay(client, "part.bin", first);
  EXPECT_EQ(client.command("ABOR"), "426 Connection closed; transfer aborted.\r\n");
  EXPECT_EQ(client.readReply(), "226 Ok.\r\n");
  EXPECT_TRUE(readFile(pub("part.bin")) == first);
  EXPECT_EQ(accounts().findAccount("anna")->bytesUploaded(), 300000u);
  // The final reply is also an event on the status page.
  bool seen = false;
  for (const StatusEvent& event : registry().statusEventsAfter(0)) {
    seen = seen || event.text.find(" - 127.0.0.1 - 426 Connection closed") != std::string::npos;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace vemo
