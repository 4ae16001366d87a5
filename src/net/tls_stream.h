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
#include <vector>

#include "net/result.h"
#include "net/socket.h"
#include "net/tls_context.h"

namespace vemo {

// What a connection's session tickets carry: a control connection's own token (made by
// TlsStream::newSessionToken; a new one when empty), or for a data connection the token
// of its control connection, and how many TLS 1.3 tickets a data connection hands out
// (under TLS 1.2 the handshake itself decides).
struct TlsTickets {
  std::string token;
  int count = 0;
};

class TlsStream {
 public:
  enum class Role {
    kControl,  // makes a session token that its session tickets carry
    kData,     // resumes a session (or not: see resumedToken())
  };

  // Runs the server side of a handshake on `socket`, which must outlive the stream and
  // stays non-blocking from now on. Gives up after `timeoutMs` (ETIMEDOUT), or as soon as
  // `keepGoing` answers false (ECANCELED; asked about every 100 ms). A failure's message
  // says why it failed.
  static net::Result<std::unique_ptr<TlsStream>> accept(const TlsContext& context, Socket& socket,
                                                        Role role, int timeoutMs,
                                                        const std::function<bool()>& keepGoing,
                                                        const TlsTickets& tickets = {});

  TlsStream(SslPtr ssl, Socket& socket, Role role, const TlsTickets& tickets = {});
  // Keeps the session resumable: a connection that ends without close_notify does not
  // take its session out of the server's session cache (which a TLS 1.2 client needs
  // for its next data connection). A session that met a fatal error was dropped then.
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Up to `length` bytes, waiting at most `waitMs` for them (-1: no limit): the count,
  // 0 when the client has closed the stream; EAGAIN when nothing came in time, EPROTO
  // for a TLS protocol error.
  net::Result<std::size_t> receive(char* buffer, std::size_t length, int waitMs);
  // Sends all `length` bytes, waiting at most `waitMs` at a time for the client to take
  // more (-1: no limit); EAGAIN when the client took nothing in time.
  net::Status sendAll(const char* data, std::size_t length, int waitMs = -1);
  // Through kernel TLS only (see kernelSend()): up to `count` bytes of `fileHandle` from
  // `offset` (advanced by what was sent): the count. Waits at most `waitMs` at a time for
  // the client to take more (-1: no limit); EAGAIN when it took nothing in time.
  net::Result<std::size_t> sendFile(int fileHandle, std::uint64_t& offset, std::size_t count,
                                    int waitMs = -1);
  // True when the kernel encrypts what this stream sends, so sendFile() works.
  bool kernelSend();
  // True when decrypted bytes wait in the stream (a poll of the socket would not see
  // them).
  bool hasPending();
  // Sends the close_notify alert that ends the stream cleanly, without waiting for the
  // client's; the stream sends nothing afterwards.
  void closeNotify();

  // A new random token for a control connection; empty when the system has no random
  // bytes to give (no session then counts as the connection's own).
  static std::string newSessionToken();
  // The token this connection's session tickets carry: a control connection's own, or
  // the one a data connection was given.
  const std::string& sessionToken() const { return stamp_.token; }
  // The token of the session the handshake resumed; empty after a full handshake (or a
  // resumed session that carried none).
  const std::string& resumedToken() const { return stamp_.resumedToken; }
  // TLS 1.3: one more session ticket goes out before the next bytes sent. A client
  // resumes a TLS 1.3 session only once; a ticket on the control connection, whose
  // replies every client reads, gives it a session for its next data connection. An
  // upload's data connection hands out none: the client never reads it, and a client
  // that closes a connection with unread bytes resets it and loses the end of its upload.
  void offerSessionTicket();
  // Control role: every token that counts as this connection's own: its own and that of
  // the session it resumed, if any.
  std::vector<std::string> ownTokens() const;
  // The protocol version agreed, "TLSv1.3".
  std::string version();
  // "TLSv1.3 TLS_AES_256_GCM_SHA384", for the logs.
  std::string description();

 private:
  // One handshake step; kept apart from accept() so that the stream's address (which the
  // session token slot refers to) is fixed before the handshake starts.
  net::Status handshake(int timeoutMs, const std::function<bool()>& keepGoing);
  // Waits for what the last call asked (read or write); EAGAIN when `waitMs` passed.
  net::Status waitFor(int sslError, int waitMs);

  std::mutex lock_;  // every call on ssl_
  SslPtr ssl_;
  Socket& socket_;
  const Role role_;
  // Written by the handshake (through the ticket callback, on this stream's thread) and
  // read only after it.
  TicketStamp stamp_;
  bool handshakeDone_ = false;
  // close_notify sent (or the stream failed): nothing more goes out.
  std::atomic<bool> closed_{false};
};

}  // namespace vemo
