// TlsStream: TLS, server side, on one connected socket that a StreamSocket owns.
//
// A control connection's TLS is used by two threads: the session's thread reads
// commands and sends replies, and a data connection's thread sends its final reply. One
// SSL object must never be inside two calls at once, so every OpenSSL call on it is made
// under `lock_`. The socket is non-blocking from the handshake on: a call that cannot go
// on returns at once (SSL_ERROR_WANT_READ/WRITE), the lock is released, and the thread
// waits for the socket with poll() before it tries again. A read that waits for the
// client's next command therefore never holds the lock, and a reply from the data
// thread goes out meanwhile. Whole replies stay apart because the session serialises its
// senders itself (its send lock is always taken before this one).
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ftp/tls_context.h"
#include "platform/socket.h"

namespace vemo {

class TlsStream {
 public:
  enum class Role {
    kControl,  // makes a session token that its session tickets carry
    kData,     // resumes a control connection's session (or not: see resumes())
  };

  // How accept() ended.
  struct Handshake {
    std::unique_ptr<TlsStream> stream;  // null when it failed
    std::string failure;                // why, when it failed
  };

  // Runs the server side of a handshake on `socket`, which must outlive the stream and
  // stays non-blocking from now on. Gives up after `timeoutMs`, or as soon as
  // `keepGoing` answers false (asked about every 100 ms).
  static Handshake accept(const TlsContext& context, Socket& socket, Role role, int timeoutMs,
                          const std::function<bool()>& keepGoing);

  TlsStream(SslPtr ssl, Socket& socket, Role role);
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Up to `length` bytes, waiting at most `waitMs` for them (-1: no limit): the count,
  // 0 when the client has closed the stream, -1 with errno EAGAIN when nothing came in
  // time and another errno on a failure.
  long receive(char* buffer, std::size_t length, int waitMs);
  // Sends all `length` bytes, waiting at most `waitMs` at a time for the client to take
  // more (-1: no limit); false on a failure or (errno EAGAIN) when the client took
  // nothing in time.
  bool sendAll(const char* data, std::size_t length, int waitMs = -1);
  // Through kernel TLS only (see kernelSend()): up to `count` bytes of `fileHandle` from
  // `offset` (advanced by what was sent): the count, or -1 on a failure.
  // Waits at most `waitMs` at a time for the client to take more (-1: no limit); -1 with
  // errno EAGAIN when it took nothing in time.
  long sendFile(int fileHandle, std::uint64_t& offset, std::size_t count, int waitMs = -1);
  // True when the kernel encrypts what this stream sends, so sendFile() works.
  bool kernelSend();
  // True when decrypted bytes wait in the stream (a poll of the socket would not see
  // them).
  bool hasPending();
  // Sends the close_notify alert that ends the stream cleanly, without waiting for the
  // client's; the stream sends nothing afterwards.
  void closeNotify();

  // Control role: the token its session tickets carry.
  const std::string& sessionToken() const { return sessionToken_; }
  // Data role: true when the handshake resumed a session whose tickets carried `token`,
  // that is, a session of the control connection that handed out the token.
  bool resumes(const std::string& token);
  // "TLSv1.3 TLS_AES_256_GCM_SHA384", for the logs.
  std::string description();

 private:
  // One handshake step; kept apart from accept() so that the stream's address (which the
  // session token slot refers to) is fixed before the handshake starts.
  bool handshake(int timeoutMs, const std::function<bool()>& keepGoing, std::string& failure);
  // Waits for what the last call asked (read or write); false when `waitMs` passed.
  bool waitFor(int sslError, int waitMs);

  std::mutex lock_;  // every call on ssl_
  SslPtr ssl_;
  Socket& socket_;
  const Role role_;
  std::string sessionToken_;
  // close_notify sent (or the stream failed): nothing more goes out.
  std::atomic<bool> closed_{false};
};

}  // namespace vemo
