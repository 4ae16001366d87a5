// Uploads spliced from the data socket into the file: every byte in order after what the
// file already held, the end of the stream, and a file that refuses bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/ftp_client.h"
#include "e2e/transfer_fixture.h"
#include "ftp/data_socket.h"
#include "platform/file_descriptor.h"
#include "platform/file_util.h"
#include "platform/socket.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

// Sends `bytes` from its own thread (more than the socket buffers hold) and closes.
class Sender {
 public:
  Sender(int socket, std::string bytes)
      : socket_(socket), bytes_(std::move(bytes)), thread_([this] { run(); }) {}
  ~Sender() { thread_.join(); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

 private:
  void run() {
    std::size_t sent = 0;
    while (sent < bytes_.size()) {
      const long n =
          ::send(socket_.get(), bytes_.data() + sent, bytes_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    socket_.close();
  }

  FileDescriptor socket_;
  const std::string bytes_;
  std::thread thread_;
};

TEST(SocketToFileSpliceTest, BytesLandInOrderAfterWhatTheFileHeld) {
  test::TempDir dir;
  const std::string path = dir.file("up.bin");
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid());
  ASSERT_EQ(::write(file.get(), "head:", 5), 5);  // a plain write first: positions must agree

  auto [client, server] = test::loopbackPair();
  Socket receiving{FileDescriptor(server)};
  const std::string payload = test::patternBytes(3 * 1024 * 1024 + 17);
  SocketToFileSplice splice;
  ASSERT_TRUE(splice.usable());
  std::uint64_t total = 0;
  {
    Sender sender(client, payload);
    for (;;) {
      const SpliceReceiveResult result = splice.receive(receiving, file.get());
      ASSERT_FALSE(result.unsupported);
      ASSERT_FALSE(result.writeFailed);
      ASSERT_GE(result.received, 0);
      if (result.received == 0) {
        break;  // the sender closed
      }
      total += static_cast<std::uint64_t>(result.received);
    }
  }
  EXPECT_EQ(total, payload.size());
  ASSERT_EQ(::write(file.get(), ":tail", 5), 5);
  file.close();
  const std::string stored = readFileFrom(path, 0);
  EXPECT_TRUE(stored == "head:" + payload + ":tail") << "stored " << stored.size() << " bytes";
}

TEST(SocketToFileSpliceTest, FileThatRefusesBytesIsReportedAndAShutDownEndsTheWait) {
  FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) {
    GTEST_SKIP() << "no /dev/full here";
  }
  auto [client, server] = test::loopbackPair();
  FileDescriptor sending(client);
  Socket receiving{FileDescriptor(server)};
  SocketToFileSplice splice;
  ASSERT_EQ(::send(sending.get(), "abcdef", 6, 0), 6);
  const SpliceReceiveResult refused = splice.receive(receiving, full.get());
  EXPECT_EQ(refused.received, 6);
  EXPECT_TRUE(refused.writeFailed);

  // A stop from our side shuts the socket down; the waiting receive returns as "closed".
  std::thread stopper([&receiving] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    receiving.shutdownBoth();
  });
  const SpliceReceiveResult stopped = splice.receive(receiving, full.get());
  stopper.join();
  EXPECT_EQ(stopped.received, 0);
  EXPECT_FALSE(stopped.writeFailed);
}

}  // namespace
}  // namespace vemo
