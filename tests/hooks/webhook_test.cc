// The real server's events reach a local HTTP receiver: signed, each exactly once and in
// each session's order, through a receiver that fails and recovers, and across a restart
// of the server while the receiver is down.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/transfer_fixture.h"

namespace vemo::test {
namespace {

// sizeof includes the terminating NUL, which the signing below leaves out.
constexpr char kSecret[] = "webhook-secret";

// HMAC-SHA256 of the body with the shared secret, written as "sha256=" followed by lowercase hex.
// Each delivery's X-Vemo-Signature header must equal this.
std::string signatureOf(const std::string& body) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), kSecret, sizeof kSecret - 1,
       reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest, &length);
  std::string out = "sha256=";
  // Two hex digits plus the terminating NUL that snprintf writes.
  char digit[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", digest[i]);
    out += digit;
  }
  return out;
}

// An HTTP receiver on loopback that answers 503 to its first `failures` posts, then 200,
// and keeps what it accepted.
class Receiver {
 public:
  Receiver(std::uint16_t port, int failures) : failures_(failures) {
    server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
      // The handler runs on the HTTP server's own threads, so the counters and list are read and
      // written only under the lock.
      std::lock_guard guard(lock_);
      ++attempts_;
      if (failures_ > 0) {
        --failures_;
        response.status = 503;
        return;
      }
      accepted_.push_back({request.body, request.get_header_value("X-Vemo-Signature")});
      response.status = 200;
    });
    // Port 0 takes any free port. A given port must be bound exactly, and 0 is stored on failure
    // so the test can assert on it.
    if (port == 0) {
      port_ = static_cast<std::uint16_t>(server_.bind_to_any_port("127.0.0.1"));
    } else {
      port_ = server_.bind_to_port("127.0.0.1", port) ? port : 0;
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be missed, and the join would wait for ever.
    eventually([this] { return server_.is_running(); });
  }
  // stop() ends listen_after_bind on the receiver's thread, which lets the join return.
  ~Receiver() {
    server_.stop();
    thread_.join();
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  struct Delivery {
    std::string body;
    std::string signature;
  };
  // Returns a copy taken under the lock, so callers never touch the shared list.
  std::vector<Delivery> accepted() {
    std::lock_guard guard(lock_);
    return accepted_;
  }
  int attempts() {
    std::lock_guard guard(lock_);
    return attempts_;
  }
  std::uint16_t port() const { return port_; }

 private:
  httplib::Server server_;
  std::mutex lock_;
  int failures_;
  int attempts_ = 0;
  std::vector<Delivery> accepted_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class WebhookTest : public TransferFixture {
 protected:
  void useWebhook(std::uint16_t port) {
    settings().SetString(kSettingWebhookUrl, "http://127.0.0.1:" + std::to_string(port) + "/hook",
                         true);
    settings().SetString(kSettingWebhookSecret, kSecret, true);
    settings().SetString(kSettingWebhookEvents, "*", true);
    settings().SetInt(kSettingHookTimeout, 5, true);
  }

  // Counts the entries in the install's queue folder. The error code makes a missing folder count
  // as 0 instead of throwing.
  std::size_t queuedOnDisk() const {
    std::error_code error;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(install_.file("VemoFTP.webhooks"), error)) {
      ++count;
    }
    return count;
  }

  // The accepted documents, each signature checked.
  std::vector<nlohmann::json> documents(Receiver& receiver) {
    std::vector<nlohmann::json> out;
    for (const Receiver::Delivery& delivery : receiver.accepted()) {
      EXPECT_EQ(delivery.signature, signatureOf(delivery.body)) << delivery.body;
      out.push_back(nlohmann::json::parse(delivery.body));
    }
    return out;
  }
};

TEST_F(WebhookTest, AFailingReceiverGetsEveryEventOnceInEachSessionsOrder) {
  // The first three posts are refused with 503, whatever event they carry.
  Receiver receiver(0, 3);
  ASSERT_NE(receiver.port(), 0);
  useWebhook(receiver.port());
  FtpClient first = loggedIn();
  FtpClient second = loggedIn();
  EXPECT_EQ(first.command("MKD a").substr(0, 4), "257 ");
  EXPECT_EQ(second.command("MKD b").substr(0, 4), "257 ");
  EXPECT_EQ(first.command("TYPE I").substr(0, 4), "200 ");
  EXPECT_EQ(upload(first, "STOR a/file", "twelve bytes").final, kTransferOk);
  EXPECT_EQ(second.command("RMD b").substr(0, 4), "250 ");

  // Six events are expected: two logins, two mkdirs, the upload and the rmdir. 15 s leaves time
  // for the retries.
  ASSERT_TRUE(eventually([&] { return receiver.accepted().size() >= 6; }, 15000))
      << receiver.accepted().size() << " accepted after " << receiver.attempts() << " attempts";
  // A delivered event's file leaves the queue folder.
  EXPECT_TRUE(eventually([&] { return queuedOnDisk() == 0; }));
  const std::vector<nlohmann::json> seen = documents(receiver);
  ASSERT_EQ(seen.size(), 6u);
  // 9 = 3 refused + 6 accepted, so no event was posted twice after its acceptance.
  EXPECT_EQ(receiver.attempts(), 9);  // three refused, then each event once
  std::set<std::string> ids;
  std::map<int, std::vector<std::string>> bySession;
  for (const nlohmann::json& event : seen) {
    ids.insert(event.at("id").get<std::string>());
    // Grouped by session number. The map is ordered, so the test expects the first client's
    // session to have the lower number.
    bySession[event.at("session").get<int>()].push_back(event.at("event").get<std::string>());
  }
  EXPECT_EQ(ids.size(), 6u);
  ASSERT_EQ(bySession.size(), 2u);
  EXPECT_EQ(bySession.begin()->second, (std::vector<std::string>{"login", "mkdir", "upload"}));
  EXPECT_EQ(bySession.rbegin()->second, (std::vector<std::string>{"login", "mkdir", "rmdir"}));
  for (const nlohmann::json& event : seen) {
    if (event.at("event") == "upload") {
      // "twelve bytes" is 12 bytes long.
      EXPECT_EQ(event.at("size"), 12);
      EXPECT_EQ(event.at("virtual_path"), "/pub/a/file");
      EXPECT_EQ(event.at("path"), pub("a/file"));
      EXPECT_EQ(event.at("user"), "anna");
      EXPECT_EQ(event.at("address"), "127.0.0.1");
      EXPECT_EQ(event.at("result"), "ok");
    }
  }
  // The first retry comes 250 ms after a failure.
  EXPECT_TRUE(logShows("# Webhook: delivery failed (HTTP 503), tried again in 250 ms"));
}

TEST_F(WebhookTest, EventsQueuedWhileTheReceiverIsDownArriveAfterARestart) {
  // Nothing listens on this port yet, so every delivery fails and the events stay queued on disk.
  const std::uint16_t port = freePort();
  ASSERT_NE(port, 0);
  useWebhook(port);
  {
    FtpClient client = loggedIn();
    EXPECT_EQ(client.command("MKD a").substr(0, 4), "257 ");
    EXPECT_EQ(client.command("MKD b").substr(0, 4), "257 ");
    EXPECT_EQ(client.command("RMD a").substr(0, 4), "250 ");
  }
  ASSERT_TRUE(eventually([&] { return queuedOnDisk() == 4; })) << queuedOnDisk();
  EXPECT_TRUE(logShows("# Webhook: delivery failed ("));

  // A new server on the same install folder; the receiver comes back after it started.
  core_.reset();
  core_ = std::make_unique<ServerCore>();
  useWebhook(port);
  TransferFixture::SetUp();
  EXPECT_EQ(queuedOnDisk(), 4u);
  // The receiver starts only after the new server, on the same port, so the events arrive from the
  // reloaded queue.
  Receiver receiver(port, 0);
  ASSERT_EQ(receiver.port(), port);
  ASSERT_TRUE(eventually([&] { return receiver.accepted().size() >= 4; }, 15000));
  EXPECT_TRUE(eventually([&] { return queuedOnDisk() == 0; }));
  const std::vector<nlohmann::json> seen = documents(receiver);
  ASSERT_EQ(seen.size(), 4u);
  std::vector<std::string> order;
  for (const nlohmann::json& event : seen) {
    order.push_back(event.at("event").get<std::string>() + " " +
                    event.value("virtual_path", std::string()));
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"login ", "mkdir /pub/a", "mkdir /pub/b", "rmdir /pub/a"}));
}

}  // namespace
}  // namespace vemo::test
