// The server-wide download limit shared among transfers that start one after another:
// the limits the server hands out (its own state, not wall-clock rates) end up equal.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e/transfer_fixture.h"
#include "ftp/ftp_session.h"
#include "ftp/transfer_rates.h"

namespace vemo {
namespace {

using test::DataSocket;
using test::FtpClient;

class FairShareTest : public test::TransferFixture {
 protected:
  // The download limits of the sessions running a download now.
  std::vector<std::int32_t> runningDownloadLimits() {
    std::vector<std::int32_t> limits;
    registry().forEachSession([&](FtpSession& session) {
      const TransferRates& rates = session.transferRates();
      if (rates.busy.load() == TransferRates::kBusyDownload) {
        limits.push_back(rates.downLimitKBps.load());
      }
    });
    return limits;
  }
};

// A download whose client reads as fast as it can until told to stop.
struct EagerDownload {
  FtpClient client;
  DataSocket data;
  std::atomic<bool> stop{false};
  std::thread reader;

  ~EagerDownload() {
    stop = true;
    if (reader.joinable()) {
      reader.join();
    }
  }
  void readUntilStopped() {
    reader = std::thread([this] {
      char chunk[65536];
      while (!stop) {
        pollfd entry{data.handle(), POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0 && ::recv(data.handle(), chunk, sizeof chunk, 0) <= 0) {
          return;
        }
      }
    });
  }
};

TEST_F(FairShareTest, DownloadsStartedOneAfterAnotherConvergeToEqualShares) {
  constexpr std::int32_t kMaxDown = 2000;
  constexpr std::int32_t kFair = kMaxDown / 4;
  settings().SetInt(kSettingMaxDown, kMaxDown, false);
  // Far more than four transfers at this limit move in the test's few seconds.
  test::writeFile(pub("big.bin"), std::string(32 * 1024 * 1024, 'x'));

  std::vector<std::unique_ptr<EagerDownload>> downloads;
  for (int i = 0; i < 4; ++i) {
    auto download = std::make_unique<EagerDownload>();
    download->client = loggedIn();
    download->client.command("TYPE I");
    download->data = passive(download->client);
    ASSERT_EQ(download->client.command("RETR big.bin").substr(0, 1), "1");
    download->readUntilStopped();
    downloads.push_back(std::move(download));
    // The first ones run alone for a while, and build up a lead under the old sharing.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }

  std::vector<std::int32_t> limits;
  const bool fair = test::eventually(
      [&] {
        limits = runningDownloadLimits();
        if (limits.size() != 4) {
          return false;
        }
        for (const std::int32_t limit : limits) {
          if (limit < kFair * 9 / 10 || limit > kFair * 11 / 10) {
            return false;
          }
        }
        return true;
      },
      8000);
  EXPECT_TRUE(fair) << ::testing::PrintToString(limits);
  std::int64_t sum = 0;
  for (const std::int32_t limit : limits) {
    sum += limit;
  }
  EXPECT_LE(sum, kMaxDown);
  downloads.clear();
}

}  // namespace
}  // namespace vemo
