// TLS on a stream socket against an OpenSSL client on the other end of a loopback pair:
// one thread reading commands while two others send replies (the control connection's
// life), and the session tokens that tell whose session a data connection resumed: the
// control connection's, one handed out on its data connections, one it resumed itself;
// over TLS 1.2 (by ticket and by session id) and TLS 1.3.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ftp_client.h"
#include "net/socket.h"
#include "net/stream_socket.h"
#include "net/tls_certificate.h"
#include "net/tls_context.h"
#include "platform/file_descriptor.h"
#include "support/temp_dir.h"

namespace vemo {
namespace {

struct SessionDeleter {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionDeleter>;

constexpr int kHandshakeMs = 5000;

// The client end: a blocking OpenSSL client on one descriptor, used by one thread.
class TlsClient {
 public:
  TlsClient(int fd, SSL_CTX* context) : fd_(fd), ssl_(SSL_new(context)) {
    SSL_set_fd(ssl_.get(), fd_.get());
  }
  void resume(SSL_SESSION* session) { SSL_set_session(ssl_.get(), session); }
  bool connect() { return SSL_connect(ssl_.get()) == 1; }
  bool write(const std::string& bytes) {
    std::size_t written = 0;
    return SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written) == 1;
  }
  // Reads until `count` lines (LF-ended) have come, or the stream ends.
  std::vector<std::string> readLines(std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      const std::size_t lf = pending_.find('\n');
      if (lf != std::string::npos) {
        lines.push_back(pending_.substr(0, lf + 1));
        pending_.erase(0, lf + 1);
        continue;
      }
      char chunk[4096];
      std::size_t n = 0;
      if (SSL_read_ex(ssl_.get(), chunk, sizeof chunk, &n) != 1) {
        break;
      }
      pending_.append(chunk, n);
    }
    return lines;
  }
  SessionPtr session() { return SessionPtr(SSL_get1_session(ssl_.get())); }
  // The clean end (close_notify) that keeps the client's session resumable.
  void close() { SSL_shutdown(ssl_.get()); }
  bool reused() { return SSL_session_reused(ssl_.get()) == 1; }

 private:
  FileDescriptor fd_;
  SslPtr ssl_;
  std::string pending_;
};

struct ClientOptions {
  const char* name;
  int maxVersion;
  bool tickets;
};

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const net::Status made =
        makeSelfSignedCertificate(dir_.file("c.crt"), dir_.file("c.key"), "unit.test");
    ASSERT_TRUE(made.ok()) << made.message();
    net::Result<std::shared_ptr<TlsContext>> loaded =
        TlsContext::load(dir_.file("c.crt"), dir_.file("c.key"));
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    server_ = std::move(loaded).value();
    client_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_verify(client_.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(client_.get(), SSL_SESS_CACHE_CLIENT);
  }

  // A connected pair with TLS on both ends: the server's stream and the client.
  struct Connection {
    std::unique_ptr<StreamSocket> server;
    std::unique_ptr<TlsClient> client;
    bool clientConnected = false;
  };
  Connection connect(TlsStream::Role role, SSL_SESSION* resume = nullptr,
                     const TlsTickets& tickets = {}) {
    auto [clientEnd, serverEnd] = test::loopbackPair();
    Connection connection;
    connection.server = std::make_unique<StreamSocket>(Socket(FileDescriptor(serverEnd)));
    connection.client = std::make_unique<TlsClient>(clientEnd, client_.get());
    if (resume != nullptr) {
      connection.client->resume(resume);
    }
    StreamSocket& server = *connection.server;
    auto handshake = std::async(std::launch::async, [this, &server, role, &tickets] {
      return server.startTls(
          *server_, role, kHandshakeMs, [] { return true; }, tickets);
    });
    connection.clientConnected = connection.client->connect();
    EXPECT_EQ(handshake.get().message(), "");
    EXPECT_TRUE(connection.clientConnected);
    return connection;
  }

  // A control connection whose client holds a resumable session (TLS 1.3 tickets come
  // after the handshake: a reply makes the client read them).
  SessionPtr controlSession(Connection& control) {
    EXPECT_TRUE(control.server->sendBytes("220 ready\r\n").ok());
    EXPECT_EQ(control.client->readLines(1), std::vector<std::string>{"220 ready\r\n"});
    return control.client->session();
  }

  test::TempDir dir_;
  std::shared_ptr<TlsContext> server_;
  SslContextPtr client_;
};

TEST_F(TlsStreamTest, OneReaderAndTwoSendersShareTheControlConnection) {
  Connection control = connect(TlsStream::Role::kControl);
  ASSERT_TRUE(control.clientConnected);
  constexpr int kLines = 1500;
  std::mutex sendLock;  // the session's: one reply at a time
  const auto send = [&](const std::string& reply) {
    std::lock_guard guard(sendLock);
    return control.server->sendBytes(reply).ok();
  };
  // The data thread: replies of its own while the session thread reads and answers.
  std::thread dataThread([&] {
    for (int i = 0; i < kLines; ++i) {
      ASSERT_TRUE(send("226 data " + std::to_string(i) + "\r\n"));
    }
  });
  std::vector<std::string> received;
  std::thread sessionThread([&] {
    StreamSocket& socket = *control.server;
    std::string line;
    while (received.size() < static_cast<std::size_t>(kLines)) {
      socket.limitReceiveWait(20);  // short waits: the reader keeps giving up the lock
      const StreamSocket::LineRead state = socket.readLine(line);
      if (state == StreamSocket::LineRead::kLine) {
        received.push_back(line);
        ASSERT_TRUE(send("200 " + line));
      } else if (state != StreamSocket::LineRead::kTimedOut &&
                 state != StreamSocket::LineRead::kPartial) {
        break;
      }
    }
  });
  std::string commands;
  for (int i = 0; i < kLines; ++i) {
    commands += "NOOP " + std::to_string(i) + "\r\n";
  }
  ASSERT_TRUE(control.client->write(commands));
  const std::vector<std::string> replies = control.client->readLines(2 * kLines);
  sessionThread.join();
  dataThread.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(kLines));
  int nextAnswer = 0;
  int nextData = 0;
  for (const std::string& reply : replies) {
    if (reply.rfind("226 data ", 0) == 0) {
      EXPECT_EQ(reply, "226 data " + std::to_string(nextData++) + "\r\n");
    } else {
      EXPECT_EQ(reply, "200 NOOP " + std::to_string(nextAnswer++) + "\r\n");
    }
  }
  EXPECT_EQ(nextAnswer, kLines);
  EXPECT_EQ(nextData, kLines);
}

TEST_F(TlsStreamTest, ASendToAClientThatDoesNotReadGivesUpAfterItsTimeLimit) {
  Connection control = connect(TlsStream::Role::kControl);
  ASSERT_TRUE(control.clientConnected);
  ASSERT_TRUE(control.server->limitSendWait(200).ok());
  // Far more than the buffers between the two ends hold; the client never reads. Before
  // the limit, the send waited for the client for ever.
  const std::string reply(64 * 1024, 'x');
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    failed = !control.server->sendBytes(reply).ok();
  }
  EXPECT_TRUE(failed);
}

class TlsResumptionTest : public TlsStreamTest,
                          public ::testing::WithParamInterface<ClientOptions> {};

TEST_P(TlsResumptionTest, DataConnectionsResumeOnlyTheirOwnControlSession) {
  SSL_CTX_set_max_proto_version(client_.get(), GetParam().maxVersion);
  if (!GetParam().tickets) {
    SSL_CTX_set_options(client_.get(), SSL_OP_NO_TICKET);  // resumption by session id
  }
  Connection mine = connect(TlsStream::Role::kControl);
  Connection theirs = connect(TlsStream::Role::kControl);
  const SessionPtr mySession = controlSession(mine);
  const SessionPtr theirSession = controlSession(theirs);
  const std::string& myToken = mine.server->tls()->sessionToken();
  ASSERT_EQ(myToken.size(), 32u);
  ASSERT_NE(myToken, theirs.server->tls()->sessionToken());

  struct Case {
    const char* what;
    SSL_SESSION* session;
    bool resumesMine;
  };
  const Case cases[] = {
      {"my control session", mySession.get(), true},
      {"another control session", theirSession.get(), false},
      {"a fresh session", nullptr, false},
  };
  for (const Case& c : cases) {
    Connection data = connect(TlsStream::Role::kData, c.session);
    ASSERT_TRUE(data.clientConnected) << c.what;
    EXPECT_EQ(data.client->reused(), c.session != nullptr) << c.what;
    EXPECT_EQ(data.server->tls()->resumedToken() == myToken, c.resumesMine) << c.what;
    // The data connection carries bytes both ways.
    ASSERT_TRUE(data.server->sendBytes("payload\n").ok());
    EXPECT_EQ(data.client->readLines(1), std::vector<std::string>{"payload\n"}) << c.what;
  }
}

TEST_P(TlsResumptionTest, SessionsHandedOutOnDataConnectionsCarryTheControlToken) {
  SSL_CTX_set_max_proto_version(client_.get(), GetParam().maxVersion);
  if (!GetParam().tickets) {
    SSL_CTX_set_options(client_.get(), SSL_OP_NO_TICKET);
  }
  Connection control = connect(TlsStream::Role::kControl);
  SessionPtr session = controlSession(control);
  const std::string& token = control.server->tls()->sessionToken();
  // Each data connection resumes the session the one before it left the client with,
  // as clients do that use a TLS 1.3 session only once.
  for (int i = 0; i < 3; ++i) {
    Connection data = connect(TlsStream::Role::kData, session.get(), TlsTickets{token, 1});
    ASSERT_TRUE(data.clientConnected) << i;
    EXPECT_TRUE(data.client->reused()) << i;
    EXPECT_EQ(data.server->tls()->resumedToken(), token) << i;
    ASSERT_TRUE(data.server->sendBytes("payload\n").ok());
    EXPECT_EQ(data.client->readLines(1), std::vector<std::string>{"payload\n"});
    data.client->close();  // the server end closes without close_notify, as it does
    session = data.client->session();
  }
}

TEST_P(TlsResumptionTest, AControlConnectionOwnsTheSessionItResumed) {
  SSL_CTX_set_max_proto_version(client_.get(), GetParam().maxVersion);
  if (!GetParam().tickets) {
    SSL_CTX_set_options(client_.get(), SSL_OP_NO_TICKET);
  }
  Connection first = connect(TlsStream::Role::kControl);
  const SessionPtr firstSession = controlSession(first);
  const std::string& firstToken = first.server->tls()->sessionToken();
  Connection second = connect(TlsStream::Role::kControl, firstSession.get());
  ASSERT_TRUE(second.client->reused());
  const SessionPtr secondSession = controlSession(second);
  const std::string& secondToken = second.server->tls()->sessionToken();
  EXPECT_EQ(second.server->tls()->resumedToken(), firstToken);
  EXPECT_EQ(second.server->tls()->ownTokens(), (std::vector<std::string>{secondToken, firstToken}));
  EXPECT_EQ(first.server->tls()->ownTokens(), std::vector<std::string>{firstToken});
  // What the second connection's client now holds resumes one of its own tokens.
  Connection data = connect(TlsStream::Role::kData, secondSession.get());
  ASSERT_TRUE(data.client->reused());
  const std::vector<std::string> own = second.server->tls()->ownTokens();
  EXPECT_NE(std::find(own.begin(), own.end(), data.server->tls()->resumedToken()), own.end());
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsResumptionTest,
                         ::testing::Values(ClientOptions{"Tls13", TLS1_3_VERSION, true},
                                           ClientOptions{"Tls12Tickets", TLS1_2_VERSION, true},
                                           ClientOptions{"Tls12SessionIds", TLS1_2_VERSION, false}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vemo
