// The network library's failures carry the errno of the call that failed, taken at that
// call: a later call that sets errno again changes nothing in a result already made.
#include "net/result.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cerrno>
#include <string>

#include "net/data_socket.h"
#include "net/listen_socket.h"
#include "net/socket.h"
#include "net/socket_address.h"

namespace vemo {
namespace {

// Sets errno to something else, as any call between a failure and its reader may.
void disturbErrno() {
  errno = EINTR;
}

TEST(NetResultTest, ConnectToAClosedPortCarriesConnectionRefused) {
  // A port that was just listened on and closed again has nobody listening on it.
  SocketAddress target;
  {
    ListenSocket probe;
    ASSERT_TRUE(probe.listenOn(*SocketAddress::parse("127.0.0.1", 0)).ok());
    target = *SocketAddress::parse("127.0.0.1", probe.boundPort());
  }
  const net::Result<Socket> connected = connectWithin(target, 5000, [] { return true; });
  disturbErrno();
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), ECONNREFUSED);
  EXPECT_FALSE(connected->valid());
  EXPECT_EQ(connected.message(), "Connection refused");
}

TEST(NetResultTest, BindToATakenPortCarriesAddressInUse) {
  ListenSocket first;
  ASSERT_TRUE(first.listenOn(*SocketAddress::parse("127.0.0.1", 0)).ok());
  ListenSocket second;
  const net::Status taken = second.listenOn(*SocketAddress::parse("127.0.0.1", first.boundPort()));
  disturbErrno();
  EXPECT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), EADDRINUSE);
  EXPECT_TRUE(second.isClosed());
  EXPECT_FALSE(first.isClosed());
}

}  // namespace
}  // namespace vemo
