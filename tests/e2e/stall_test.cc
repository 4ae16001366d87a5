// Peers that stop moving: a data connection on which no byte moves, and a client that
// never reads its replies. Neither may hold a session (and its thread) for ever.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e/transfer_fixture.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::eventually;
using test::FtpClient;

constexpr char kStalled[] = "426 No data moved for too long; transfer aborted.\r\n";

// anna with an idle time-out of one second, bert with two.
class StallTest : public test::TransferFixture {
 protected:
  void replaceAccounts(std::int32_t, std::int32_t, std::int32_t) override {
    Account anna = test::makeAccount("anna", "", 0, 1);
    anna.directories = {{files_.file("pub"), test::kAllRights}};
    Account bert = test::makeAccount("bert", "", 0, 2);
    bert.directories = anna.directories;
    accounts().replaceAccounts({anna, bert});
  }

  // A small receive buffer: a client that does not read stops the sender sooner.
  static void shrinkReceiveBuffer(int handle) {
    const int bytes = 4096;
    ::setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
};

TEST_F(StallTest, ATransferThatMovesNoByteIsAbortedAndTheSessionGoesOn) {
  // Large and sparse: far more than every buffer between the file and a client that
  // never reads.
  for (const char* name : {"big.bin", "big.txt"}) {
    test::writeFile(pub(name), "");
    std::filesystem::resize_file(pub(name), 64 * 1024 * 1024);
  }
  struct Case {
    const char* type;
    const char* command;
    bool upload;
  } cases[] = {
      {"TYPE I", "STOR up.bin", true},    // spliced into the file
      {"TYPE A", "STOR up.txt", true},    // received into a buffer
      {"TYPE I", "RETR big.bin", false},  // sendfile()
      {"TYPE A", "RETR big.txt", false},  // read and send
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FtpClient client = loggedIn();
    ASSERT_EQ(client.command(c.type).substr(0, 3), "200");
    DataSocket data = passive(client);
    ASSERT_TRUE(data.valid());
    shrinkReceiveBuffer(data.handle());
    ASSERT_EQ(client.command(c.command).substr(0, 1), "1");
    if (c.upload) {
      ASSERT_TRUE(data.sendAll("a few bytes, then nothing\n"));
    }
    // The data connection stays open and silent: the transfer is given up after the
    // account's idle time-out, with a reply, and the session is still there.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readReply(20000), kStalled);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
    EXPECT_EQ(client.command("QUIT"), "221 Bye.\r\n");
  }
  EXPECT_EQ(test::readFile(pub("up.bin")), "a few bytes, then nothing\n");
}

TEST_F(StallTest, APassiveConnectionThatNeverComesGets425AndTheSessionGoesOn) {
  test::writeFile(pub("small.txt"), "x");
  for (const char* command : {"RETR small.txt", "LIST", "STOR never.bin"}) {
    SCOPED_TRACE(command);
    FtpClient client = loggedIn();
    ASSERT_EQ(client.command("PASV").substr(0, 3), "227");
    ASSERT_EQ(client.command(command).substr(0, 3), "150");
    // The 150 is answered, after the account's idle time-out, rather than left hanging
    // until the session is dropped.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.readReply(20000), "425 No TCP session established.\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
  }
  EXPECT_FALSE(std::filesystem::exists(pub("never.bin")));
}

TEST_F(StallTest, TheIdleTimeStartsWhenATransferEnds) {
  FtpClient client = loggedIn("bert");
  DataSocket data = passive(client);
  ASSERT_EQ(client.command("STOR slow.txt").substr(0, 1), "1");
  // A slow upload of almost twice the idle time-out: it keeps the session, and its end
  // starts the idle time anew.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(380));
    ASSERT_TRUE(data.sendAll("x"));
  }
  data.close();
  EXPECT_EQ(client.readReply(), test::kTransferOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // half the time-out
  EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
}

TEST_F(StallTest, AClientThatNeverReadsItsRepliesIsEnded) {
  // A deep folder makes every PWD reply some 3 KB long.
  std::string path = "/pub";
  for (int i = 0; i < 14; ++i) {
    path += "/" + std::string(200, static_cast<char>('a' + i));
  }
  std::filesystem::create_directories(files_.file(path.substr(1)));
  FtpClient client = loggedIn();
  ASSERT_EQ(client.command("CWD " + path).substr(0, 4), "250 ");
  shrinkReceiveBuffer(client.handle());
  // Far more replies than the buffers between the server and this client hold, and none
  // of them read.
  std::string flood;
  for (int i = 0; i < 4000; ++i) {
    flood += "PWD\r\n";
  }
  ASSERT_TRUE(client.send(flood));
  EXPECT_TRUE(eventually([this] { return loggedInCount("anna") == 0; }, 20000))
      << "the session still waits for a client that does not read";
}

}  // namespace
}  // namespace vemo
