// Socket: a connection over loopback in each family, the addresses both ends see, the
// wake-up by shutdown, a refused connect, and the ownership of the descriptor.
#include "net/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace vemo {
namespace {

const auto kAlways = [] { return true; };

// A listener on the loopback address of `family`, or an empty socket where the machine
// has no such address (IPv6 is often switched off in containers).
Socket loopbackListener(const char* loopback) {
  const SocketAddress local = *SocketAddress::parse(loopback, 0);
  Socket listener = Socket::openStream(local.family()).value();
  if (!listener.setReuseAddress().ok() || !listener.bind(local).ok() || !listener.listen(4).ok()) {
    return Socket();
  }
  return listener;
}

class SocketFamilyTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SocketFamilyTest, ConnectAcceptAndTalkOverLoopback) {
  Socket listener = loopbackListener(GetParam());
  if (!listener.valid()) {
    GTEST_SKIP() << "no " << GetParam() << " here";
  }
  const net::Result<SocketAddress> listening = listener.localAddress();
  ASSERT_TRUE(listening.ok());
  ASSERT_NE(listening->port(), 0);
  EXPECT_EQ(listening->text(), SocketAddress::parse(GetParam())->text());

  Socket client = Socket::openStream(listening->family(), true).value();
  ASSERT_TRUE(client.connectWithin(*listening, 5000, 100, kAlways).ok());
  ASSERT_TRUE(listener.waitReadable(5000).ok());
  Socket server = listener.accept().value();
  ASSERT_TRUE(server.valid());

  // Each end sees the other's address and port.
  const net::Result<SocketAddress> clientSide = client.localAddress();
  const net::Result<SocketAddress> seenByServer = server.peerAddress();
  ASSERT_TRUE(clientSide.ok() && seenByServer.ok());
  EXPECT_EQ(seenByServer->text(), clientSide->text());
  EXPECT_EQ(seenByServer->port(), clientSide->port());
  EXPECT_EQ(client.peerAddress()->port(), listening->port());

  // The connected client is blocking again: a receive waits rather than failing.
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(client.sendAll("hello", 5).ok());
  ASSERT_TRUE(server.waitReadable(5000).ok());
  char buffer[16] = {};
  ASSERT_EQ(server.receive(buffer, sizeof buffer).valueOr(0), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // A shutdown ends the other end's stream and makes this end's waits return at once.
  server.shutdownBoth();
  const net::Result<std::size_t> ended = client.receive(buffer, sizeof buffer);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(*ended, 0u);
  EXPECT_TRUE(server.waitReadable(5000).ok());
  EXPECT_FALSE(server.sendAll("x", 1).ok());
}

INSTANTIATE_TEST_SUITE_P(Families, SocketFamilyTest, ::testing::Values("127.0.0.1", "::1"));

TEST(SocketTest, ConnectToAPortWithNoListenerFails) {
  // A port that was just bound and released has nobody listening on it.
  SocketAddress target;
  {
    Socket probe = loopbackListener("127.0.0.1");
    ASSERT_TRUE(probe.valid());
    target = *probe.localAddress();
  }
  Socket client = Socket::openStream(target.family(), true).value();
  EXPECT_FALSE(client.connectWithin(target, 5000, 100, kAlways).ok());
  EXPECT_FALSE(client.peerAddress().ok());
}

TEST(SocketTest, ShutdownOfAListenerEndsItsWait) {
  Socket listener = loopbackListener("127.0.0.1");
  ASSERT_TRUE(listener.valid());
  listener.shutdownBoth();
  EXPECT_TRUE(listener.waitReadable(5000).ok());
  EXPECT_FALSE(listener.accept().ok());
}

TEST(SocketTest, ASendToAPeerThatDoesNotReadGivesUpAfterItsTimeLimit) {
  Socket listener = loopbackListener("127.0.0.1");
  ASSERT_TRUE(listener.valid());
  Socket client = Socket::openStream(AF_INET, true).value();
  ASSERT_TRUE(client.connectWithin(*listener.localAddress(), 5000, 100, kAlways).ok());
  ASSERT_TRUE(listener.waitReadable(5000).ok());
  Socket server = listener.accept().value();
  ASSERT_TRUE(server.setSendTimeout(200).ok());
  // Far more than both buffers hold; the client never reads.
  const std::string block(64 * 1024 * 1024, 'x');
  const net::Status sent = server.sendAll(block.data(), block.size());
  EXPECT_FALSE(sent.ok());
  EXPECT_TRUE(sent.timedOut()) << sent.error();
}

TEST(SocketTest, AnEmptySocketRefusesEverything) {
  Socket empty;
  char byte = 0;
  std::uint64_t offset = 0;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(empty.bind(SocketAddress::any(AF_INET, 0)).error(), EBADF);
  EXPECT_EQ(empty.listen(1).error(), EBADF);
  EXPECT_EQ(empty.accept().error(), EBADF);
  EXPECT_EQ(empty.connectWithin(*SocketAddress::parse("127.0.0.1", 21), 100, 10, kAlways).error(),
            EBADF);
  EXPECT_EQ(empty.sendAll("x", 1).error(), EBADF);
  EXPECT_EQ(empty.receive(&byte, 1).error(), EBADF);
  EXPECT_EQ(empty.sendFile(0, offset, 1).error(), EBADF);
  EXPECT_EQ(empty.waitReadable(0).error(), EBADF);
  EXPECT_EQ(empty.setNoDelay().error(), EBADF);
  EXPECT_EQ(empty.setSendTimeout(100).error(), EBADF);
  EXPECT_EQ(empty.localAddress().error(), EBADF);
  EXPECT_EQ(empty.peerAddress().error(), EBADF);
  empty.shutdownBoth();  // nothing to do, and no harm
}

TEST(SocketTest, TheDescriptorHasOneOwnerAndIsClosedWithIt) {
  Socket first = Socket::openStream(AF_INET).value();
  ASSERT_TRUE(first.valid());
  const int descriptor = first.descriptor();
  Socket second = std::move(first);
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(second.descriptor(), descriptor);
  second = Socket();
  EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace vemo
