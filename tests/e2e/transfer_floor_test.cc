// Transfers judged by what their peer really moves: a peer that keeps a transfer alive
// with a byte now and then is cut off at the minimum rate, and the speeds the status
// shows follow a client that sets its own pace.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "config/settings_names.h"
#include "e2e/transfer_fixture.h"
#include "ftp/ftp_session.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::FtpClient;

constexpr char kTooSlow[] =
    "426 Data moved slower than the server's minimum rate; transfer aborted.\r\n";

class TransferFloorTest : public test::TransferFixture {
 protected:
  // The sum of the sessions' speeds as the status shows them.
  std::uint64_t shownDownRate() {
    std::uint64_t sum = 0;
    for (const SessionEntry& entry : registry().sessionEntries()) {
      if (entry.session) {
        sum += entry.session->downRate();
      }
    }
    return sum;
  }
};

TEST_F(TransferFloorTest, APeerThatMovesLessThanTheMinimumRateIsCutOff) {
  // 64 KB a second over two seconds; the stall limit (the account's idle time-out of
  // 300 s) would never fire for these peers.
  settings().SetInt(kSettingMinTransferRate, 64 * 1024, false);
  settings().SetInt(kSettingMinTransferRateSeconds, 2, false);
  test::writeFile(pub("big.bin"), "");
  std::filesystem::resize_file(pub("big.bin"), 64 * 1024 * 1024);
  // Some 5 MB of listing: more than every buffer between the server and the client.
  std::filesystem::create_directories(pub("big"));
  for (int i = 0; i < 20000; ++i) {
    std::ofstream(pub("big/") + std::to_string(i) + std::string(200, 'n'));
  }
  struct Case {
    const char* command;
    bool upload;
  } cases[] = {
      {"RETR big.bin", false},
      {"LIST big", false},
      {"STOR up.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FtpClient client = loggedIn();
    ASSERT_EQ(client.command("TYPE I").substr(0, 3), "200");
    DataSocket data = passive(client);
    const int bytes = 4096;
    ::setsockopt(data.handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ASSERT_EQ(client.command(c.command).substr(0, 1), "1");
    // A byte every 50 ms, each way: 20 bytes a second.
    const auto start = std::chrono::steady_clock::now();
    std::string reply;
    while (reply.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
      char byte = 'x';
      if (c.upload) {
        ::send(data.handle(), &byte, 1, MSG_NOSIGNAL);
      } else {
        ::recv(data.handle(), &byte, 1, MSG_DONTWAIT);
      }
      reply = client.readReply(50);
    }
    EXPECT_EQ(reply, kTooSlow);
    EXPECT_EQ(client.command("NOOP"), "200 Ok.\r\n");
  }
}

TEST_F(TransferFloorTest, StatusSpeedFollowsAClientThatLimitsItsOwnRate) {
  test::writeFile(pub("big.bin"), "");
  std::filesystem::resize_file(pub("big.bin"), 256 * 1024 * 1024);
  FtpClient client = loggedIn();
  ASSERT_EQ(client.command("TYPE I").substr(0, 3), "200");
  DataSocket data = passive(client);
  const int buffer = 64 * 1024;
  ::setsockopt(data.handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ASSERT_EQ(client.command("RETR big.bin").substr(0, 1), "1");
  // The client takes 32 KB every 125 ms: 256 KB a second, for seven seconds.
  std::atomic<bool> reading{true};
  std::thread reader([&data, &reading] {
    std::vector<char> chunk(32 * 1024);
    auto next = std::chrono::steady_clock::now();
    while (reading.load()) {
      std::size_t got = 0;
      while (got < chunk.size() && reading.load()) {
        pollfd entry{data.handle(), POLLIN, 0};
        if (::poll(&entry, 1, 100) == 1) {
          const long n = ::recv(data.handle(), chunk.data() + got, chunk.size() - got, 0);
          if (n <= 0) {
            return;
          }
          got += static_cast<std::size_t>(n);
        }
      }
      next += std::chrono::milliseconds(125);
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<std::uint64_t> seen;
  for (int second = 1; second <= 7; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    seen.push_back(shownDownRate());
  }
  reading = false;
  reader.join();
  data.close();
  EXPECT_EQ(client.readReply(10000).substr(0, 4), "426 ");
  // From the third second on the speed is what the client takes: neither idle nor the
  // burst that filled the buffers at the start.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i + 1));
    EXPECT_GT(seen[i], 180u * 1024);
    EXPECT_LT(seen[i], 340u * 1024);
  }
  EXPECT_TRUE(test::eventually([this] { return shownDownRate() == 0; }, 5000));
}

}  // namespace
}  // namespace vemo
