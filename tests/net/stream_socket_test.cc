// The control connection's line reader: split packets, several lines in one packet,
// over-long lines, a receive that waits with a time limit, and a peer that goes away.
#include "net/stream_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "e2e/ftp_client.h"
#include "net/socket.h"
#include "platform/file_descriptor.h"

namespace vemo {
namespace {

using LineRead = StreamSocket::LineRead;

class StreamSocketTest : public ::testing::Test {
 protected:
  StreamSocketTest() {
    auto [client, server] = test::loopbackPair();
    peer_ = client;
    socket_.attach(Socket(FileDescriptor(server)));
  }
  ~StreamSocketTest() override { ::close(peer_); }

  void peerSends(const std::string& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), 0), static_cast<long>(bytes.size()));
  }
  // Reads until something other than "partial" comes back (the data may need a moment).
  LineRead readSettled(std::string& line) {
    for (int i = 0; i < 100; ++i) {
      if (!socket_.waitReadable(1000).ok() &&
          socket_.pendingInput().find('\n') == std::string::npos) {
        continue;
      }
      const LineRead state = socket_.readLine(line);
      if (state != LineRead::kPartial) {
        return state;
      }
    }
    return LineRead::kPartial;
  }

  int peer_ = -1;
  StreamSocket socket_;
};

TEST_F(StreamSocketTest, LineInTwoPiecesComesOutOnceWhole) {
  std::string line;
  peerSends("NO");
  ASSERT_TRUE(socket_.waitReadable(2000).ok());
  EXPECT_EQ(socket_.readLine(line), LineRead::kPartial);
  EXPECT_EQ(line, "");
  peerSends("OP\r\n");
  EXPECT_EQ(readSettled(line), LineRead::kLine);
  EXPECT_EQ(line, "NOOP\r\n");
  EXPECT_EQ(socket_.pendingInput(), "");
}

TEST_F(StreamSocketTest, SeveralLinesInOnePacketAreHandedOutWithoutReading) {
  peerSends("USER a\r\nPASS b\r\nQUIT\r\nPAR");
  std::string line;
  ASSERT_EQ(readSettled(line), LineRead::kLine);
  EXPECT_EQ(line, "USER a\r\n");
  // The rest is already buffered: no receive is needed (the peer sends nothing more).
  ASSERT_TRUE(socket_.takeBufferedLine(line));
  EXPECT_EQ(line, "PASS b\r\n");
  ASSERT_EQ(socket_.readLine(line), LineRead::kLine);
  EXPECT_EQ(line, "QUIT\r\n");
  EXPECT_FALSE(socket_.takeBufferedLine(line));
  EXPECT_EQ(socket_.pendingInput(), "PAR");
}

TEST_F(StreamSocketTest, LineLengthIsBounded) {
  struct Case {
    std::size_t bytesBeforeLf;
    bool withLf;
    LineRead expected;
  };
  const Case cases[] = {
      {StreamSocket::kMaxLineBytes - 1, true, LineRead::kLine},
      {StreamSocket::kMaxLineBytes, true, LineRead::kTooLong},
      {StreamSocket::kMaxLineBytes, false, LineRead::kTooLong},
      {StreamSocket::kMaxLineBytes * 3, false, LineRead::kTooLong},
  };
  for (const Case& c : cases) {
    auto [client, server] = test::loopbackPair();
    StreamSocket socket{Socket(FileDescriptor(server))};
    std::string bytes(c.bytesBeforeLf, 'x');
    if (c.withLf) {
      bytes += '\n';
    }
    ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), static_cast<long>(bytes.size()));
    std::string line;
    LineRead state = LineRead::kPartial;
    // 1024 bytes per receive: the state must settle long before the whole input is read.
    for (int i = 0; i < 100 && state == LineRead::kPartial; ++i) {
      ASSERT_TRUE(socket.waitReadable(2000).ok());
      state = socket.readLine(line);
    }
    EXPECT_EQ(state, c.expected) << c.bytesBeforeLf;
    EXPECT_LE(socket.pendingInput().size(), StreamSocket::kMaxLineBytes + 1024);
    if (c.expected == LineRead::kLine) {
      EXPECT_EQ(line.size(), c.bytesBeforeLf + 1);
    }
    ::close(client);
  }
}

TEST_F(StreamSocketTest, PeerClosingEndsTheConnection) {
  peerSends("QU");
  ::shutdown(peer_, SHUT_WR);
  std::string line;
  EXPECT_EQ(readSettled(line), LineRead::kClosed);
  EXPECT_TRUE(socket_.isClosed());
  EXPECT_EQ(socket_.remoteAddress(), "127.0.0.1");
}

TEST_F(StreamSocketTest, ReceiveWithATimeLimitTimesOutAndThenStillReadsLines) {
  ASSERT_TRUE(socket_.limitReceiveWait(30).ok());
  std::string line;
  EXPECT_EQ(socket_.readLine(line), LineRead::kTimedOut);
  EXPECT_FALSE(socket_.isClosed());
  // A limit a few milliseconds shorter is kept as it is; the wait never exceeds the ask.
  ASSERT_TRUE(socket_.limitReceiveWait(35).ok());
  peerSends("NOOP\r\n");
  EXPECT_EQ(socket_.readLine(line), LineRead::kLine);
  EXPECT_EQ(line, "NOOP\r\n");
  // A shut-down socket ends a waiting receive at once, as a stop from outside does.
  ASSERT_TRUE(socket_.limitReceiveWait(5000).ok());
  socket_.shutdownBoth();
  EXPECT_EQ(socket_.readLine(line), LineRead::kClosed);
  EXPECT_TRUE(socket_.isClosed());
}

TEST(StreamSocketSendTest, NothingToSendSucceedsAndNoHandleFails) {
  StreamSocket empty;
  EXPECT_TRUE(empty.isClosed());
  EXPECT_EQ(empty.sendBytes("x").error(), EBADF);
  EXPECT_EQ(empty.remoteAddress(), "");
  auto [client, server] = test::loopbackPair();
  StreamSocket socket{Socket(FileDescriptor(server))};
  EXPECT_TRUE(socket.sendBytes("").ok());
  ::close(client);
}

}  // namespace
}  // namespace vemo
