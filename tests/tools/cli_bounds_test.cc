// The admin channel's bounds: no client holds a slot, memory or a thread past them, and
// clients that say nothing or read nothing never lock the administrator out.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "cli_run.h"
#include "config/settings_defaults.h"
#include "core/admin_protocol.h"
#include "e2e/server_fixture.h"
#include "net/socket.h"
#include "platform/folder_lock.h"
#include "plugin/admin_socket.h"

namespace vemo::admin::test {
namespace {

using Clock = std::chrono::steady_clock;

// Short bounds, so that a test sees each one run out within a second or two.
AdminClientLimits shortLimits() {
  AdminClientLimits limits;
  limits.requestWaitMs = 1000;
  limits.sendWaitMs = 500;
  limits.maxRequestBytes = 64 * 1024;
  return limits;
}

class AdminBoundsTest : public vemo::test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    applyDefaultSettings(settings(), install_.path());
    settings().SetInt(kSettingPort, 0, true);
    lock_ = FolderLock::acquire(install_.file("VemoFTP.lock"));
    ASSERT_NE(lock_, nullptr);
  }

  void serve(AdminClientLimits limits) {
    channel_ = std::make_unique<AdminSocket>(*core_, socketPath(), nullptr, limits);
    std::string error;
    ASSERT_TRUE(channel_->open(error)) << error;
    ASSERT_TRUE(channel_->Start());
  }

  std::string socketPath() const { return install_.file("VemoFTP.sock"); }

  Socket connected() {
    Socket socket = Socket::openLocal().value();
    EXPECT_TRUE(socket.connectLocal(socketPath()).ok());
    return socket;
  }

  RunResult run(const std::vector<std::string>& words) {
    return runAdminOn(install_.path(), words);
  }

  std::unique_ptr<FolderLock> lock_;
  std::unique_ptr<AdminSocket> channel_;  // declared after the core: goes first
};

// Every line the module sends until it closes (or `waitMs` passes without a byte).
std::vector<std::string> linesUntilClosed(Socket& socket, int waitMs = 5000) {
  socket.setReceiveTimeout(waitMs);
  channel::LineReader reader(socket, channel::kMaxReplyLineBytes);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == channel::LineReader::Result::kLine) {
    lines.push_back(line);
  }
  return lines;
}

// True while the module keeps the connection: what it sent so far is read, and no end
// of stream came.
bool stillOpen(Socket& socket) {
  char buffer[4096];
  while (socket.waitReadable(0).ok()) {
    if (socket.receive(buffer, sizeof buffer).valueOr(0) == 0) {
      return false;
    }
  }
  return true;
}

TEST_F(AdminBoundsTest, EachBoundEndsTheClientThatRunsIntoIt) {
  serve(shortLimits());
  // A large "state" reply: far more than the socket buffers hold.
  std::vector<Account> many;
  for (int i = 0; i < 200; ++i) {
    Account account = vemo::test::makeAccount("user" + std::to_string(i), "");
    for (int f = 0; f < 20; ++f) {
      account.directories.push_back({"/" + std::string(1000, 'a') + std::to_string(f)});
    }
    many.push_back(std::move(account));
  }
  accounts().replaceAccounts(std::move(many));

  struct Case {
    const char* name;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a request trickled in byte by byte ends at the whole-request deadline",
       [&] {
         Socket socket = connected();
         const auto start = Clock::now();
         bool closed = false;
         // Each byte comes well within any per-read limit; the whole never ends.
         for (int i = 0; i < 25 && !closed; ++i) {
           socket.sendAll(i == 0 ? "v" : "x", 1);
           std::this_thread::sleep_for(std::chrono::milliseconds(120));
           closed = !stillOpen(socket);
         }
         const auto took = Clock::now() - start;
         EXPECT_TRUE(closed);
         EXPECT_GE(took, std::chrono::milliseconds(900));
         EXPECT_LT(took, std::chrono::milliseconds(2800));
       }},
      {"an oversized commit is refused before its body is read",
       [&] {
         Socket socket = connected();
         std::string body = "v1 commit\n";
         const std::string line = "set - " + std::string(1000, 'x') + "\n";
         while (body.size() < 2 * 1024 * 1024) {  // fewer lines than a commit may have
           body += line;
         }
         // The module stops reading at the bound, so the rest cannot be sent.
         EXPECT_FALSE(socket.sendAll(body.data(), body.size()).ok());
         const std::vector<std::string> reply = linesUntilClosed(socket);
         ASSERT_EQ(reply.size(), 1u);
         EXPECT_EQ(reply[0].rfind("error too-large ", 0), 0u) << reply[0];
         EXPECT_NE(reply[0].find("64%20KiB"), std::string::npos) << reply[0];
       }},
      {"a client that never reads its reply is given up after the send deadline",
       [&] {
         Socket socket = connected();
         ASSERT_TRUE(socket.sendAll("v1 state\n", 9).ok());
         std::this_thread::sleep_for(std::chrono::milliseconds(2000));
         // What was sent before the module gave up is there, and then the end: no
         // status line.
         const std::vector<std::string> reply = linesUntilClosed(socket);
         ASSERT_FALSE(reply.empty());
         EXPECT_NE(reply.back().rfind("ok", 0), 0u);
         EXPECT_LT(reply.size(), 200u * 21u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
  // The channel serves on.
  EXPECT_EQ(run({"user", "show", "user7"}).code, kExitOk);
}

TEST_F(AdminBoundsTest, SilentClientsAndFollowersCannotLockTheAdministratorOut) {
  serve(AdminClientLimits());  // the real bounds: silent clients would hold on for 10 s
  std::vector<Socket> followers;
  for (int i = 0; i < AdminSocket::kMaxFollowers; ++i) {
    followers.push_back(connected());
    const std::string follow = "v1 events 0 0 follow\n";
    ASSERT_TRUE(followers.back().sendAll(follow.data(), follow.size()).ok());
    // Following once the first event (the server's start) comes.
    followers.back().setReceiveTimeout(5000);
    channel::LineReader reader(followers.back(), channel::kMaxReplyLineBytes);
    std::string first;
    ASSERT_EQ(reader.next(first), channel::LineReader::Result::kLine);
    ASSERT_EQ(first.rfind("event ", 0), 0u) << first;
  }
  // One more follower is refused: the rest of the slots stay for requests.
  Socket extra = connected();
  ASSERT_TRUE(extra.sendAll("v1 events 0 0 follow\n", 21).ok());
  const std::vector<std::string> refused = linesUntilClosed(extra);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("error busy ", 0), 0u) << refused[0];

  std::vector<Socket> silent;
  for (std::size_t i = 0; i < AdminSocket::kMaxClients + 4; ++i) {
    silent.push_back(connected());
  }
  const auto start = Clock::now();
  const RunResult status = run({"status"});
  EXPECT_EQ(status.code, kExitOk) << status.err;
  EXPECT_NE(status.out.find("is running"), std::string::npos) << status.out << status.err;
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  for (Socket& follower : followers) {
    EXPECT_TRUE(stillOpen(follower));
  }
}

}  // namespace
}  // namespace vemo::admin::test
