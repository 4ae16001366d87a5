// Socket: a connection over loopback in each family, the addresses both ends see, the
// wake-up by shutdown, a refused connect, and the ownership of the descriptor.
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vemo {
namespace {

const auto kAlways = [] { return true; };

// A listener on the loopback address of `family`, or an empty socket where the machine
// has no such address (IPv6 is often switched off in containers).
Socket loopbackListener(const char* loopback) {
  const SocketAddress local = *SocketAddress::parse(loopback, 0);
  Socket listener = Socket::openStream(local.family());
  if (!listener.setReuseAddress() || !listener.bind(local) || !listener.listen(4)) {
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
  const std::optional<SocketAddress> listening = listener.localAddress();
  ASSERT_TRUE(listening);
  ASSERT_NE(listening->port(), 0);
  EXPECT_EQ(listening->text(), SocketAddress::parse(GetParam())->text());

  Socket client = Socket::openStream(listening->family(), true);
  ASSERT_TRUE(client.connectWithin(*listening, 5000, 100, kAlways));
  ASSERT_TRUE(listener.waitReadable(5000));
  Socket server = listener.accept();
  ASSERT_TRUE(server.valid());

  // Each end sees the other's address and port.
  const std::optional<SocketAddress> clientSide = client.localAddress();
  const std::optional<SocketAddress> seenByServer = server.peerAddress();
  ASSERT_TRUE(clientSide && seenByServer);
  EXPECT_EQ(seenByServer->text(), clientSide->text());
  EXPECT_EQ(seenByServer->port(), clientSide->port());
  EXPECT_EQ(client.peerAddress()->port(), listening->port());

  // The connected client is blocking again: a receive waits rather than failing.
  EXPECT_EQ(::fcntl(client.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(client.sendAll("hello", 5));
  ASSERT_TRUE(server.waitReadable(5000));
  char buffer[16] = {};
  ASSERT_EQ(server.receive(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // A shutdown ends the other end's stream and makes this end's waits return at once.
  server.shutdownBoth();
  EXPECT_EQ(client.receive(buffer, sizeof buffer), 0);
  EXPECT_TRUE(server.waitReadable(5000));
  EXPECT_FALSE(server.sendAll("x", 1));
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
  Socket client = Socket::openStream(target.family(), true);
  EXPECT_FALSE(client.connectWithin(target, 5000, 100, kAlways));
  EXPECT_FALSE(client.peerAddress());
}

TEST(SocketTest, ShutdownOfAListenerEndsItsWait) {
  Socket listener = loopbackListener("127.0.0.1");
  ASSERT_TRUE(listener.valid());
  listener.shutdownBoth();
  EXPECT_TRUE(listener.waitReadable(5000));
  EXPECT_FALSE(listener.accept().valid());
}

TEST(SocketTest, ASendToAPeerThatDoesNotReadGivesUpAfterItsTimeLimit) {
  Socket listener = loopbackListener("127.0.0.1");
  ASSERT_TRUE(listener.valid());
  Socket client = Socket::openStream(AF_INET, true);
  ASSERT_TRUE(client.connectWithin(*listener.localAddress(), 5000, 100, kAlways));
  ASSERT_TRUE(listener.waitReadable(5000));
  Socket server = listener.accept();
  ASSERT_TRUE(server.setSendTimeout(200));
  // Far more than both buffers hold; the client never reads.
  const std::string block(64 * 1024 * 1024, 'x');
  errno = 0;
  EXPECT_FALSE(server.sendAll(block.data(), block.size()));
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
}

TEST(SocketTest, AnEmptySocketRefusesEverything) {
  Socket empty;
  char byte = 0;
  off_t offset = 0;
  EXPECT_FALSE(empty.valid());
  EXPECT_FALSE(empty.bind(SocketAddress::any(AF_INET, 0)));
  EXPECT_FALSE(empty.listen(1));
  EXPECT_FALSE(empty.accept().valid());
  EXPECT_FALSE(empty.connectWithin(*SocketAddress::parse("127.0.0.1", 21), 100, 10, kAlways));
  EXPECT_FALSE(empty.sendAll("x", 1));
  EXPECT_EQ(empty.receive(&byte, 1), -1);
  EXPECT_EQ(empty.sendFile(0, &offset, 1), -1);
  EXPECT_FALSE(empty.waitReadable(0));
  EXPECT_FALSE(empty.setNoDelay());
  EXPECT_FALSE(empty.setSendTimeout(100));
  EXPECT_FALSE(empty.localAddress());
  EXPECT_FALSE(empty.peerAddress());
  empty.shutdownBoth();  // nothing to do, and no harm
}

TEST(SocketTest, TheDescriptorHasOneOwnerAndIsClosedWithIt) {
  Socket first = Socket::openStream(AF_INET);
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
